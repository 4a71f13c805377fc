#include "engine/fetch/DeltaPlan.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <tuple>

#include "engine/task/WorkerPool.h"
#include "engine/fetch/RollingChecksum.h"

namespace updater {

namespace {

constexpr std::size_t kReadWindowBytes = 4u << 20;

struct Entry {
  std::uint32_t weak;
  std::array<std::uint8_t, 8> strong;
  std::uint32_t block;
};

bool ByHashes(const Entry& left, const Entry& right) {
  return std::tie(left.weak, left.strong, left.block) < std::tie(right.weak, right.strong, right.block);
}

// The full-size blocks of an index sorted by their hashes, with a bit filter
// in front that rules most weak checksums out without a search.
class BlockTable {
 public:
  explicit BlockTable(const BlockIndex& index) {
    for (std::uint32_t i = 0; i < index.blocks.size(); ++i) {
      if (index.BlockLength(i) != index.blockSize) continue;
      entries_.push_back({index.blocks[i].weak, index.blocks[i].strong, i});
    }
    std::sort(entries_.begin(), entries_.end(), ByHashes);
    filterBits_ = 16;
    while (filterBits_ < 28 && (std::size_t{1} << filterBits_) < entries_.size() * 16) ++filterBits_;
    filter_.assign((std::size_t{1} << filterBits_) / 64, 0);
    for (const Entry& entry : entries_) {
      const std::uint32_t bit = Bit(entry.weak);
      filter_[bit / 64] |= std::uint64_t{1} << (bit % 64);
    }
  }

  bool MayHold(std::uint32_t weak) const {
    const std::uint32_t bit = Bit(weak);
    return (filter_[bit / 64] >> (bit % 64)) & 1;
  }

  // The entries with this weak checksum.
  std::pair<const Entry*, const Entry*> WithWeak(std::uint32_t weak) const {
    const auto first = std::lower_bound(entries_.begin(), entries_.end(), weak,
                                        [](const Entry& entry, std::uint32_t value) { return entry.weak < value; });
    auto last = first;
    while (last != entries_.end() && last->weak == weak) ++last;
    return {entries_.data() + (first - entries_.begin()), entries_.data() + (last - entries_.begin())};
  }

 private:
  std::uint32_t Bit(std::uint32_t weak) const { return (weak * 2654435761u) >> (32 - filterBits_); }

  std::vector<Entry> entries_;
  std::vector<std::uint64_t> filter_;
  unsigned filterBits_ = 16;
};

// A window over the old copy that moves forward only, from `start` on (where
// `readOld` begins).
class ReadWindow {
 public:
  ReadWindow(const ReadMore& readOld, std::size_t blockSize, std::uint64_t start)
      : readOld_(readOld), capacity_(std::max(kReadWindowBytes, 2 * blockSize) + blockSize),
        buffer_(std::make_unique_for_overwrite<char[]>(capacity_)), start_(start) {}

  // Makes [offset, offset + size) readable through At when the copy holds it;
  // the bytes available from `offset` (fewer at the end), -1 on a read
  // failure. `offset` never goes back before an earlier call's: bytes before
  // the window are gone, and such an `offset` gets 0.
  std::int64_t Hold(std::uint64_t offset, std::size_t size) {
    if (offset < start_) return 0;
    if (offset + size > start_ + length_ && !ended_) {
      const std::uint64_t skip = offset - start_;
      const std::size_t keep = skip < length_ ? length_ - static_cast<std::size_t>(skip) : 0;
      if (keep > 0) std::memmove(buffer_.get(), buffer_.get() + skip, keep);
      start_ = offset;
      length_ = keep;
      while (length_ < capacity_ && !ended_) {
        const std::int64_t got = readOld_(buffer_.get() + length_, capacity_ - length_);
        if (got < 0) return -1;
        if (got == 0) ended_ = true;
        length_ += static_cast<std::size_t>(got);
      }
    }
    if (offset > start_ + length_) return 0;
    return static_cast<std::int64_t>(std::min<std::uint64_t>(size, start_ + length_ - offset));
  }

  const char* At(std::uint64_t offset) const { return buffer_.get() + (offset - start_); }
  std::uint64_t start() const { return start_; }
  std::uint64_t end() const { return start_ + length_; }
  bool ended() const { return ended_; }

 private:
  const ReadMore& readOld_;
  const std::size_t capacity_;
  std::unique_ptr<char[]> buffer_;
  std::uint64_t start_;
  std::size_t length_ = 0;
  bool ended_ = false;
};

}  // namespace

std::uint64_t DeltaPlan::MissingBytes(const BlockIndex& index) const {
  std::uint64_t missing = 0;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (sources[i] == kMissing) missing += index.BlockLength(i);
  }
  return missing;
}

namespace {

constexpr std::uint64_t kToTheEnd = UINT64_MAX;

// The windows that start in [begin, stop) of the old copy, read by `readOld`
// from `begin` on.
struct Stretch {
  std::uint64_t begin = 0;
  std::uint64_t stop = kToTheEnd;
};

std::optional<DeltaPlan> PlanStretch(const BlockIndex& index, const BlockTable& table, const ReadMore& readOld,
                                     const Stretch& stretch) {
  DeltaPlan plan;
  plan.sources.assign(index.blocks.size(), DeltaPlan::kMissing);
  if (index.blocks.empty()) return plan;

  const std::size_t blockSize = index.blockSize;
  std::size_t unassigned = index.blocks.size();

  // A last block shorter than the others is not in the table.
  const std::size_t lastBlock = index.blocks.size() - 1;
  const std::size_t tailLength = index.BlockLength(lastBlock);
  const bool shortTail = tailLength != blockSize;

  ReadWindow window(readOld, blockSize, stretch.begin);
  auto tryTail = [&](std::uint64_t at) -> bool {
    if (!shortTail || plan.sources[lastBlock] != DeltaPlan::kMissing) return true;
    const std::int64_t held = window.Hold(at, tailLength);
    if (held < 0) return false;
    if (static_cast<std::size_t>(held) < tailLength) return true;
    const char* bytes = window.At(at);
    const BlockSum& tail = index.blocks[lastBlock];
    if (RollingChecksum::Of(bytes, tailLength) == tail.weak && StrongBlockHash(bytes, tailLength) == tail.strong) {
      plan.sources[lastBlock] = static_cast<std::int64_t>(at);
      --unassigned;
    }
    return true;
  };

  if (stretch.begin == 0 && !tryTail(0)) return std::nullopt;
  RollingChecksum checksum;
  bool fresh = true;  // the checksum must be computed anew at `position`
  std::uint64_t position = stretch.begin;
  // After a match, the block that followed the matched one in the new file is
  // the likeliest at the next position: its strong hash (64 bits, far more
  // than the weak checksum would add) is tried first, which spares computing
  // the weak checksum afresh over unchanged stretches.
  std::size_t expected = index.blocks.size();
  auto take = [&](std::size_t block) {
    if (plan.sources[block] != DeltaPlan::kMissing) return;
    plan.sources[block] = static_cast<std::int64_t>(position);
    --unassigned;
  };
  while (unassigned > 0) {
    std::optional<std::array<std::uint8_t, 8>> strong;
    if (fresh) {
      if (position >= stretch.stop) break;
      const std::int64_t held = window.Hold(position, blockSize);
      if (held < 0) return std::nullopt;
      if (static_cast<std::size_t>(held) < blockSize) break;
      if (expected < index.blocks.size() && index.BlockLength(expected) == blockSize) {
        strong = StrongBlockHash(window.At(position), blockSize);
        if (*strong == index.blocks[expected].strong) {
          take(expected++);
          position += blockSize;
          if (!tryTail(position)) return std::nullopt;
          continue;
        }
      }
      checksum.Reset(window.At(position), blockSize);
      fresh = false;
    }
    const std::uint32_t weak = checksum.value();
    if (table.MayHold(weak)) {
      const auto [first, last] = table.WithWeak(weak);
      if (first != last) {
        if (!strong) strong = StrongBlockHash(window.At(position), blockSize);
        bool matched = false;
        for (const Entry* entry = first; entry != last; ++entry) {
          if (entry->strong != *strong) continue;
          if (!matched) expected = entry->block + 1;
          matched = true;
          take(entry->block);
        }
        if (matched) {
          position += blockSize;
          fresh = true;
          if (!tryTail(position)) return std::nullopt;
          continue;
        }
      }
    }
    if (position + 1 >= stretch.stop) break;
    const std::int64_t held = window.Hold(position, blockSize + 1);
    if (held < 0) return std::nullopt;
    if (static_cast<std::size_t>(held) < blockSize + 1) break;
    const char* bytes = window.At(position);
    checksum.Roll(static_cast<std::uint8_t>(bytes[0]), static_cast<std::uint8_t>(bytes[blockSize]));
    ++position;
  }
  // The copy's very end, when it is still in the window.
  if (unassigned > 0 && shortTail && stretch.stop == kToTheEnd && window.ended() && window.end() >= tailLength &&
      window.end() - tailLength >= window.start()) {
    if (!tryTail(window.end() - tailLength)) return std::nullopt;
  }
  return plan;
}

}  // namespace

std::optional<DeltaPlan> PlanDelta(const BlockIndex& index, const ReadMore& readOld) {
  return PlanStretch(index, BlockTable(index), readOld, Stretch{});
}

std::optional<DeltaPlan> PlanDelta(const BlockIndex& index, const ReadOldAt& readOld, std::uint64_t oldLength,
                                   unsigned parts) {
  const std::uint64_t blockSize = std::max<std::uint64_t>(index.blockSize, 1);
  parts = std::max(parts, 1u);
  while (parts > 1 && oldLength / parts < 2 * blockSize) --parts;
  const BlockTable table(index);
  std::vector<std::optional<DeltaPlan>> found(parts);
  // A failed stretch ends the others at their next read.
  std::atomic<bool> failed{false};
  WorkerPool(parts).Run(
      parts,
      [&](std::size_t part, unsigned) {
        Stretch stretch;
        if (part > 0) stretch.begin = oldLength / parts * part - blockSize;
        if (part + 1 < parts) stretch.stop = oldLength / parts * (part + 1);
        std::uint64_t offset = stretch.begin;
        const ReadMore readStretch = [&, offset](char* into, std::size_t room) mutable -> std::int64_t {
          if (failed.load()) return -1;
          const std::int64_t got = readOld(offset, into, room);
          if (got < 0) {
            failed = true;
            return -1;
          }
          offset += static_cast<std::uint64_t>(got);
          return got;
        };
        found[part] = PlanStretch(index, table, readStretch, stretch);
        if (!found[part]) failed = true;
      },
      nullptr);
  if (failed.load()) return std::nullopt;
  DeltaPlan plan = std::move(*found[0]);
  for (std::size_t part = 1; part < parts; ++part) {
    for (std::size_t block = 0; block < plan.sources.size(); ++block) {
      if (plan.sources[block] == DeltaPlan::kMissing) plan.sources[block] = found[part]->sources[block];
    }
  }
  return plan;
}

std::vector<ByteRange> MissingRanges(const BlockIndex& index, const DeltaPlan& plan, const std::vector<bool>& done,
                                     std::uint64_t maxRangeBytes) {
  const std::uint64_t blocksPerRange = std::max<std::uint64_t>(1, (maxRangeBytes + index.blockSize - 1) / index.blockSize);
  auto wanted = [&](std::size_t block) {
    return plan.sources[block] == DeltaPlan::kMissing && (done.empty() || !done[block]);
  };
  std::vector<ByteRange> ranges;
  for (std::size_t block = 0; block < plan.sources.size();) {
    if (!wanted(block)) {
      ++block;
      continue;
    }
    std::size_t end = block;
    while (end < plan.sources.size() && wanted(end) && end - block < blocksPerRange) ++end;
    const std::uint64_t offset = static_cast<std::uint64_t>(block) * index.blockSize;
    const std::uint64_t stop = std::min<std::uint64_t>(static_cast<std::uint64_t>(end) * index.blockSize, index.fileLength);
    ranges.push_back({offset, stop - offset});
    block = end;
  }
  return ranges;
}

}  // namespace updater
