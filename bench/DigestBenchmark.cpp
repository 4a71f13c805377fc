// The digest's speed: the MD5 core over memory, and FileDigest over a file in
// the page cache (against a plain read() loop feeding the same core, the way
// md5sum reads); MD5 and SHA-256 of a stream in memory (ContentDigests) with
// SHA-256 inline or on its own thread, by the wall clock with the process's
// CPU time. Run: build/bench/bench_digest [--benchmark_filter=...]
// BENCH_DIGEST_FILE names the file to digest (default: a 256 MiB file of
// pseudo-random bytes made in $TMPDIR, removed afterwards).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "engine/digest/ContentDigests.h"
#include "engine/digest/Md5Digest.h"

using namespace updater;

namespace {

std::vector<char> RandomBytes(std::size_t size) {
  std::vector<char> bytes(size);
  std::mt19937_64 random(42);
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t value = random();
    std::memcpy(bytes.data() + i, &value, 8);
  }
  return bytes;
}

void Md5Update(benchmark::State& state) {
  const std::vector<char> data = RandomBytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    Md5Digest digest;
    digest.Update(data.data(), data.size());
    benchmark::DoNotOptimize(digest.FinalHex());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(Md5Update)->Arg(64)->Arg(4096)->Arg(1 << 20);

// A 64 MiB stream in 64 KiB pieces (the size a download hands over); the
// argument 1 lets SHA-256 move to its thread as callers do, 0 keeps it inline.
void ContentDigestsBoth(benchmark::State& state) {
  constexpr std::size_t kPiece = 64 << 10;
  const std::vector<char> data = RandomBytes(64 << 20);
  const std::uint64_t threadAfter = state.range(0) != 0 ? ContentDigests::kThreadAfterBytes : UINT64_MAX;
  for (auto _ : state) {
    ContentDigests digests(true, threadAfter);
    for (std::size_t at = 0; at < data.size(); at += kPiece) digests.Update(data.data() + at, kPiece);
    benchmark::DoNotOptimize(digests.Finish());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(ContentDigestsBoth)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// One file for every file benchmark of the run, in the page cache.
class BenchFile {
 public:
  BenchFile() {
    if (const char* given = std::getenv("BENCH_DIGEST_FILE")) {
      path_ = given;
    } else {
      path_ = (std::filesystem::temp_directory_path() / ("bench-digest-" + std::to_string(getpid()))).string();
      owned_ = true;
      const std::vector<char> block = RandomBytes(16 << 20);
      std::ofstream out(path_, std::ios::binary);
      for (int i = 0; i < 16; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    size_ = std::filesystem::file_size(path_);
    FileDigest(path_);  // into the page cache
  }
  ~BenchFile() {
    if (owned_) std::filesystem::remove(path_);
  }
  const std::string& path() const { return path_; }
  std::uint64_t size() const { return size_; }

 private:
  std::string path_;
  std::uint64_t size_ = 0;
  bool owned_ = false;
};

BenchFile& TheFile() {
  static BenchFile file;
  return file;
}

void FileDigestWhole(benchmark::State& state) {
  const BenchFile& file = TheFile();
  for (auto _ : state) benchmark::DoNotOptimize(FileDigest(file.path()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(FileDigestWhole)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef _WIN32
// The C runtime's open on Windows: binary mode (not text), not inherited.
constexpr int kReadFlags = O_RDONLY | O_BINARY | O_NOINHERIT;
#else
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC;
#endif

// The reference: read() into a buffer of state.range(0) bytes, as md5sum does.
void ReadLoopDigest(benchmark::State& state) {
  const BenchFile& file = TheFile();
  std::vector<char> buffer(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    const int fd = open(file.path().c_str(), kReadFlags);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "open");
    Md5Digest digest;
    for (;;) {
      const ssize_t got = read(fd, buffer.data(), buffer.size());
      if (got <= 0) break;
      digest.Update(buffer.data(), static_cast<std::size_t>(got));
    }
    close(fd);
    benchmark::DoNotOptimize(digest.FinalHex());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(ReadLoopDigest)->Arg(32 << 10)->Arg(256 << 10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
