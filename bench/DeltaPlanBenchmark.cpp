// The delta planner's speed over memory (CPU time, so figures hold up better
// on a busy machine): an old copy equal to the new file (the matched case:
// strong hashes and jumps), one that is another file entirely (the rolling
// case: the weak checksum moved a byte at a time), and the strong block hash
// alone; the matched case and the hash for each index version. The same cases planned in two stretches on two threads
// are timed by the wall clock (their CPU time is the whole process's), which a busy machine stretches. Run:
// build/bench/bench_delta_plan
#include "engine/fetch/DeltaPlan.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "engine/fetch/BlockIndex.h"

using namespace updater;

namespace {

constexpr std::size_t kBytes = 64u << 20;
constexpr std::uint32_t kBlock = 8192;  // what ChooseBlockSize picks for 64 MiB

std::string RandomBytes(std::size_t size, std::uint64_t start) {
  std::string bytes(size, '\0');
  std::mt19937_64 random(start);
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t value = random();
    std::memcpy(bytes.data() + i, &value, 8);
  }
  return bytes;
}

void Plan(benchmark::State& state, const std::string& oldCopy, const BlockIndex& index) {
  for (auto _ : state) {
    std::size_t offset = 0;
    auto plan = PlanDelta(index, [&](char* into, std::size_t room) -> std::int64_t {
      const std::size_t count = std::min(room, oldCopy.size() - offset);
      std::memcpy(into, oldCopy.data() + offset, count);
      offset += count;
      return static_cast<std::int64_t>(count);
    });
    benchmark::DoNotOptimize(plan);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * oldCopy.size()));
}

void PlanInTwoParts(benchmark::State& state, const std::string& oldCopy, const BlockIndex& index) {
  const ReadOldAt readOld = [&](std::uint64_t offset, char* into, std::size_t room) -> std::int64_t {
    if (offset >= oldCopy.size()) return 0;
    const std::size_t count = std::min<std::size_t>(room, oldCopy.size() - offset);
    std::memcpy(into, oldCopy.data() + offset, count);
    return static_cast<std::int64_t>(count);
  };
  for (auto _ : state) benchmark::DoNotOptimize(PlanDelta(index, readOld, oldCopy.size(), 2));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * oldCopy.size()));
}

void PlanUnchangedInTwoParts(benchmark::State& state) {
  const std::string file = RandomBytes(kBytes, 1);
  PlanInTwoParts(state, file, IndexOfBytes(file, kBlock));
}

void PlanAnotherFileInTwoParts(benchmark::State& state) {
  const std::string file = RandomBytes(kBytes, 1);
  PlanInTwoParts(state, RandomBytes(kBytes, 2), IndexOfBytes(file, kBlock));
}

// The argument is the index's version (1: BLAKE2b-128 strong hashes; 2: SHA-256).
void PlanUnchanged(benchmark::State& state) {
  const std::string file = RandomBytes(kBytes, 1);
  Plan(state, file, IndexOfBytes(file, kBlock, static_cast<std::uint32_t>(state.range(0))));
}

void PlanAnotherFile(benchmark::State& state) {
  const std::string file = RandomBytes(kBytes, 1);
  Plan(state, RandomBytes(kBytes, 2), IndexOfBytes(file, kBlock));
}

// The strong hash of one block, of the index version given (1: libsodium's
// BLAKE2b-128; 2: SHA-256, the system's).
void StrongHash(benchmark::State& state) {
  const std::string block = RandomBytes(kBlock, 3);
  const auto version = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(StrongBlockHash(block.data(), block.size(), version));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block.size()));
}

}  // namespace

BENCHMARK(PlanUnchanged)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(PlanAnotherFile)->Unit(benchmark::kMillisecond);
BENCHMARK(PlanUnchangedInTwoParts)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(PlanAnotherFileInTwoParts)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(StrongHash)->Arg(1)->Arg(2);
BENCHMARK_MAIN();
