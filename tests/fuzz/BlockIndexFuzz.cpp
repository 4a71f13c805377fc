// Fuzzes the block index reader and, for indexes that read, the planner over
// the same bytes as an old copy (in one scan and in two stretches on two
// threads); also the delta resume record reader. No input may crash, read out
// of bounds or allocate without bound.
#include "engine/fetch/BlockIndex.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "engine/fetch/DeltaPlan.h"
#include "engine/files/DeltaState.h"

using namespace updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  DecodeDeltaState(bytes);
  const std::optional<BlockIndex> index = DecodeBlockIndex(bytes);
  if (!index) return 0;
  std::size_t offset = 0;
  const std::optional<DeltaPlan> plan = PlanDelta(*index, [&](char* into, std::size_t room) -> std::int64_t {
    const std::size_t count = std::min(room, size - offset);
    std::memcpy(into, data + offset, count);
    offset += count;
    return static_cast<std::int64_t>(count);
  });
  if (plan) MissingRanges(*index, *plan, {}, 1u << 20);
  // The same copy in two stretches on two threads: it must plan too, and never
  // read outside what it was given.
  const ReadOldAt readAt = [&](std::uint64_t at, char* into, std::size_t room) -> std::int64_t {
    if (at >= size) return 0;
    const std::size_t count = std::min<std::size_t>(room, size - static_cast<std::size_t>(at));
    std::memcpy(into, data + at, count);
    return static_cast<std::int64_t>(count);
  };
  if (plan && !PlanDelta(*index, readAt, size, 2)) __builtin_trap();
  return 0;
}
