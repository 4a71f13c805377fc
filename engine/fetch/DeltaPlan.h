// Which blocks of a new file a local old copy holds already, and where: the
// planning half of a delta update (the fetching half is DeltaDownload).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/fetch/BlockIndex.h"

namespace updater {

struct ByteRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool operator==(const ByteRange&) const = default;
};

struct DeltaPlan {
  static constexpr std::int64_t kMissing = -1;
  // Per block of the new file, in order: the offset in the old copy where the
  // same bytes are (strong hash confirmed), or kMissing.
  std::vector<std::int64_t> sources;

  // The bytes of the new file no block of the old copy provides.
  std::uint64_t MissingBytes(const BlockIndex& index) const;
};

// Feeds the old copy to the planner in order: fills `into` with up to `room`
// bytes and returns how many, 0 at the end, -1 on a read failure.
using ReadMore = std::function<std::int64_t(char* into, std::size_t room)>;

// Scans the old copy once, as rsync does: the weak checksum of a window of one
// block is rolled along the copy a byte at a time and looked up among the
// index's blocks; a weak hit is confirmed by the strong hash, and the scan then
// jumps over the matched block. So blocks are found at any offset: data that
// was inserted, removed or moved shifts nothing else. A short last block of
// the new file is looked for right after each match and at the copy's end.
// Identical blocks of the new file all take the first place found.
// Memory: the index's lookup table (about 16 bytes a block) and a read window
// of a few MiB, whatever the copy's length. Empty when `readOld` fails.
// Pure apart from `readOld`; any thread.
std::optional<DeltaPlan> PlanDelta(const BlockIndex& index, const ReadMore& readOld);

// An old copy's plan and MD5 digest, from one read of it.
struct PlannedCopy {
  DeltaPlan plan;
  std::string md5;  // of every byte of the copy: 32 lowercase hexadecimal digits
};

// Reads the old copy once, in order, for both: the sequential PlanDelta's
// scan and the copy's MD5 digest, so that the check of a file that is to be
// updated by a delta serves its plan too. The digest runs on a thread of its
// own (engine/digest/DigestRing.h) beside the scan, so on two cores the pass
// takes about the time of the slower of the two; without a thread it runs on
// the calling thread. Once the scan has placed every block, the rest of the
// copy is read for the digest alone. `readOld` sees every byte once, and is
// asked again after it gave 0 only to confirm the end. Empty when it fails.
// With `hashThreads` above 1 the scan, where it goes from one matched block
// to the next (an unchanged stretch), has the strong hashes of the blocks
// ahead computed on that many threads (a batch at a time, held in the read
// window), so that the scan keeps up with the digest; the plan is the same.
// Memory: PlanDelta's, and the digest's ring of 4 MiB. Any thread.
std::optional<PlannedCopy> PlanAndDigest(const BlockIndex& index, const ReadMore& readOld, unsigned hashThreads = 1);

// Reads the old copy at `offset`: fills `into` with up to `room` bytes and
// returns how many, fewer only at the end (0 past it), -1 on a read failure.
// Called from several threads at once (File::ReadAt is safe so).
using ReadOldAt = std::function<std::int64_t(std::uint64_t offset, char* into, std::size_t room)>;

// The same scan over `parts` consecutive stretches of the old copy
// (`oldLength` bytes), each on a thread of its own, so that a large copy is
// planned on every core. A stretch scans the windows that start in it; each
// but the first also starts one block early, so a block that straddles the
// boundary is found by both. The plans are merged block by block, the
// earliest stretch's place winning: as one scan would, except that a block
// found in a later stretch is also found when the one scan, having jumped
// over other matches, passes it by. The short last block is looked for after
// each stretch's matches, and at the copy's end by the last stretch.
// Fewer stretches are used when they would be shorter than two blocks; one
// stretch reads the copy exactly as the sequential PlanDelta does. When no
// thread can be made, the stretches are planned one after the other on the
// calling thread. `hashThreads` above 1: each stretch has the strong hashes
// ahead computed on that many threads, as PlanAndDigest does (the plan is the
// same). Memory: the lookup table once, a read window per stretch.
// Empty when `readOld` fails for any stretch; the other stretches then stop
// at their next read. Blocks the calling thread until every stretch ends.
std::optional<DeltaPlan> PlanDelta(const BlockIndex& index, const ReadOldAt& readOld, std::uint64_t oldLength,
                                   unsigned parts, unsigned hashThreads = 1);

// The ranges of the new file still to fetch: runs of blocks that are missing
// in `plan` and not yet marked in `done` (one flag a block; empty means none
// done), neighbouring blocks merged into one range, each range cut at block
// boundaries into pieces of at most `maxRangeBytes` (rounded up to a block).
std::vector<ByteRange> MissingRanges(const BlockIndex& index, const DeltaPlan& plan, const std::vector<bool>& done,
                                     std::uint64_t maxRangeBytes);

}  // namespace updater
