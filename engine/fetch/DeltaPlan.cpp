#include "engine/fetch/DeltaPlan.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <tuple>

#include "engine/digest/DigestRing.h"
#include "engine/digest/Md5Digest.h"
#include "engine/fetch/RollingChecksum.h"
#include "engine/task/WorkerPool.h"

namespace updater {

namespace {

constexpr std::size_t kReadWindowBytes = 4u << 20;
constexpr std::size_t kDigestChunkBytes = 1u << 20;
// The strong hashes computed ahead over an unchanged stretch: a first batch
// of this many blocks, doubled while the scan uses every one, up to what a
// read window holds.
constexpr std::size_t kFirstAheadBlocks = 4;
// A batch this small is hashed on the scanning thread.
constexpr std::size_t kThreadedAheadBlocks = 16;

struct Entry {
  std::uint32_t weak;
  std::array<std::uint8_t, 8> strong;
  std::uint32_t block;
};

// The weak checksum must lead, since WithWeak searches by it alone. The block number comes last so
// that identical blocks stand in ascending order and a match meets the lowest one first.
bool ByHashes(const Entry& left, const Entry& right) {
  return std::tie(left.weak, left.strong, left.block) < std::tie(right.weak, right.strong, right.block);
}

// The full-size blocks of an index sorted by their hashes, with a bit filter
// in front that rules most weak checksums out without a search.
class BlockTable {
 public:
  explicit BlockTable(const BlockIndex& index) {
    for (std::uint32_t i = 0; i < index.blocks.size(); ++i) {
      // The scan compares windows of exactly one full block, so a shorter last block could never
      // match here; PlanStretch looks for it separately.
      if (index.BlockLength(i) != index.blockSize) continue;
      entries_.push_back({index.blocks[i].weak, index.blocks[i].strong, i});
    }
    std::sort(entries_.begin(), entries_.end(), ByHashes);
    // At least 16 filter bits an entry, within 2^16 to 2^28 bits: 10,000 entries ask for 160,000
    // bits and get 2^18. The size must be settled before the first call of Bit, because a weak
    // checksum maps to another bit when filterBits_ changes.
    filterBits_ = 16;
    while (filterBits_ < 28 && (std::size_t{1} << filterBits_) < entries_.size() * 16) ++filterBits_;
    filter_.assign((std::size_t{1} << filterBits_) / 64, 0);
    for (const Entry& entry : entries_) {
      const std::uint32_t bit = Bit(entry.weak);
      filter_[bit / 64] |= std::uint64_t{1} << (bit % 64);
    }
  }

  // False means that no entry has this checksum; true may be a collision and still needs WithWeak.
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
  // Keeps the top filterBits_ bits of the wrapped 32-bit product, so the result is always below
  // the filter's size in bits.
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
      : readOld_(readOld),
        capacity_(std::max(kReadWindowBytes, 2 * blockSize) + blockSize),
        buffer_(std::make_unique_for_overwrite<char[]>(capacity_)),
        start_(start) {}

  // Makes [offset, offset + size) readable through At when the copy holds it;
  // the bytes available from `offset` (fewer at the end), -1 on a read
  // failure. `offset` never goes back before an earlier call's: bytes before
  // the window are gone, and such an `offset` gets 0.
  std::int64_t Hold(std::uint64_t offset, std::size_t size) {
    if (offset < start_) return 0;
    if (offset + size > start_ + length_ && !ended_) {
      const std::uint64_t skip = offset - start_;
      // A refill happens only when the request runs past the held bytes, so fewer than `size`
      // bytes are kept and moved. The reader carries on where it last stopped, so until the copy
      // has ended `offset` must not lie beyond end(), or the new bytes would be filed under the
      // wrong offset.
      const std::size_t keep = skip < length_ ? length_ - static_cast<std::size_t>(skip) : 0;
      if (keep > 0) std::memmove(buffer_.get(), buffer_.get() + skip, keep);
      start_ = offset;
      length_ = keep;
      // The reader may return less than asked; only 0 counts as the end of the copy.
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
  // These bound where a window may start, not what it may read: a window that starts just before
  // `stop` still reads past it.
  std::uint64_t begin = 0;
  std::uint64_t stop = kToTheEnd;
};

// Plans one stretch of the old copy: walks its windows from the stretch's
// begin, matching each against the table, and the short last block of the
// new file at every place where a match ends.
class StretchPlanner {
 public:
  // `index` holds at least one block.
  // `hashThreads` above 1: the strong hashes of the blocks likeliest next
  // are computed ahead on that many threads.
  StretchPlanner(const BlockIndex& index, const BlockTable& table, const ReadMore& readOld, const Stretch& stretch,
                 unsigned hashThreads)
      : index_(index),
        table_(table),
        stretch_(stretch),
        blockSize_(index.blockSize),
        lastBlock_(index.blocks.size() - 1),
        tailLength_(index.BlockLength(lastBlock_)),
        shortTail_(tailLength_ != blockSize_),
        window_(readOld, blockSize_, stretch.begin),
        unassigned_(index.blocks.size()),
        position_(stretch.begin),
        expected_(index.blocks.size()),
        hashThreads_(hashThreads),
        maxAhead_(std::max<std::size_t>(1, kReadWindowBytes / blockSize_)) {
    plan_.sources.assign(index.blocks.size(), DeltaPlan::kMissing);
  }

  std::optional<DeltaPlan> Run() {
    if (stretch_.begin == 0 && !TryTail(0)) return std::nullopt;
    while (unassigned_ > 0) {
      std::optional<std::array<std::uint8_t, 8>> strong;
      Step step = fresh_ ? Begin(strong) : Step::Next;
      if (step == Step::Next) step = MatchTable(strong);
      if (step == Step::Next) step = Slide();
      if (step == Step::Failed) return std::nullopt;
      if (step == Step::End) break;
    }
    // The copy's very end, when it is still in the window.
    if (unassigned_ > 0 && shortTail_ && stretch_.stop == kToTheEnd && window_.ended() &&
        window_.end() >= tailLength_ && window_.end() - tailLength_ >= window_.start()) {
      if (!TryTail(window_.end() - tailLength_)) return std::nullopt;
    }
    return std::move(plan_);
  }

 private:
  // How one look at `position_` went: a block matched there (the walk goes
  // on after it), nothing matched (the next look), the stretch or the copy
  // ended, or reading the copy failed.
  enum class Step { Matched, Next, End, Failed };

  // The checksum computed anew at `position_`. After a match, the block that
  // followed the matched one in the new file is the likeliest here: its
  // strong hash (64 bits, far more than the weak checksum would add) is tried
  // first, which spares computing the weak checksum afresh over unchanged
  // stretches.
  Step Begin(std::optional<std::array<std::uint8_t, 8>>& strong) {
    if (position_ >= stretch_.stop) return Step::End;
    const std::int64_t held = window_.Hold(position_, blockSize_);
    if (held < 0) return Step::Failed;
    if (static_cast<std::size_t>(held) < blockSize_) return Step::End;
    if (expected_ < index_.blocks.size() && index_.BlockLength(expected_) == blockSize_) {
      strong = hashThreads_ > 1 ? StrongAhead() : StrongBlockHash(window_.At(position_), blockSize_, index_.version);
      if (!strong) return Step::Failed;
      if (*strong == index_.blocks[expected_].strong) {
        Take(expected_++);
        return Matched();
      }
    }
    checksum_.Reset(window_.At(position_), blockSize_);
    fresh_ = false;
    return Step::Next;
  }

  // Every block of the table whose hashes the window at `position_` has.
  Step MatchTable(std::optional<std::array<std::uint8_t, 8>>& strong) {
    const std::uint32_t weak = checksum_.value();
    if (!table_.MayHold(weak)) return Step::Next;
    const auto [first, last] = table_.WithWeak(weak);
    if (first == last) return Step::Next;
    if (!strong) strong = StrongBlockHash(window_.At(position_), blockSize_, index_.version);
    bool matched = false;
    for (const Entry* entry = first; entry != last; ++entry) {
      if (entry->strong != *strong) continue;
      if (!matched) expected_ = entry->block + 1;
      matched = true;
      Take(entry->block);
    }
    if (!matched) return Step::Next;
    fresh_ = true;
    return Matched();
  }

  // Nothing matched at `position_`: rolls on one byte at a time until the
  // table may hold the window's weak checksum, or the stretch or the copy
  // ends. The hot loop of a changed copy: it works on local copies.
  Step Slide() {
    std::uint64_t position = position_;
    RollingChecksum checksum = checksum_;
    Step step = Step::Next;
    for (;;) {
      if (position + 1 >= stretch_.stop) {
        step = Step::End;
        break;
      }
      const std::int64_t held = window_.Hold(position, blockSize_ + 1);
      if (held < 0 || static_cast<std::size_t>(held) < blockSize_ + 1) {
        step = held < 0 ? Step::Failed : Step::End;
        break;
      }
      const char* bytes = window_.At(position);
      checksum.Roll(static_cast<std::uint8_t>(bytes[0]), static_cast<std::uint8_t>(bytes[blockSize_]));
      ++position;
      if (table_.MayHold(checksum.value())) break;
    }
    position_ = position;
    checksum_ = checksum;
    return step;
  }

  // The strong hash of the block at `position_`, from the batch computed
  // ahead: over an unchanged stretch the scan asks for the blocks one after
  // the other. A new batch is hashed across the threads, twice as long as
  // the last when the scan used all of that; empty on a failed read.
  std::optional<std::array<std::uint8_t, 8>> StrongAhead() {
    const std::uint64_t aheadEnd = aheadStart_ + ahead_.size() * blockSize_;
    if (position_ >= aheadStart_ && position_ < aheadEnd && (position_ - aheadStart_) % blockSize_ == 0) {
      return ahead_[static_cast<std::size_t>((position_ - aheadStart_) / blockSize_)];
    }
    aheadRun_ = position_ == aheadEnd && !ahead_.empty() ? std::min(aheadRun_ * 2, maxAhead_) : kFirstAheadBlocks;
    const std::int64_t held = window_.Hold(position_, std::min(aheadRun_, maxAhead_) * blockSize_);
    if (held < 0) return std::nullopt;
    const std::size_t count = std::max<std::size_t>(1, static_cast<std::size_t>(held) / blockSize_);
    ahead_.resize(count);
    aheadStart_ = position_;
    const char* first = window_.At(position_);
    const unsigned parts = count >= kThreadedAheadBlocks ? hashThreads_ : 1;
    WorkerPool(parts).Run(
        parts,
        [&](std::size_t part, unsigned) {
          for (std::size_t k = count * part / parts; k < count * (part + 1) / parts; ++k) {
            ahead_[k] = StrongBlockHash(first + k * blockSize_, blockSize_, index_.version);
          }
        },
        nullptr);
    return ahead_[0];
  }

  // A block matched at `position_`: the walk goes on after it.
  Step Matched() {
    position_ += blockSize_;
    return TryTail(position_) ? Step::Matched : Step::Failed;
  }

  void Take(std::size_t block) {
    if (plan_.sources[block] != DeltaPlan::kMissing) return;
    plan_.sources[block] = static_cast<std::int64_t>(position_);
    --unassigned_;
  }

  // A last block shorter than the others is not in the table: it is looked
  // for at `at`. False on a failed read.
  bool TryTail(std::uint64_t at) {
    if (!shortTail_ || plan_.sources[lastBlock_] != DeltaPlan::kMissing) return true;
    const std::int64_t held = window_.Hold(at, tailLength_);
    if (held < 0) return false;
    if (static_cast<std::size_t>(held) < tailLength_) return true;
    const char* bytes = window_.At(at);
    const BlockSum& tail = index_.blocks[lastBlock_];
    if (RollingChecksum::Of(bytes, tailLength_) == tail.weak &&
        StrongBlockHash(bytes, tailLength_, index_.version) == tail.strong) {
      plan_.sources[lastBlock_] = static_cast<std::int64_t>(at);
      --unassigned_;
    }
    return true;
  }

  const BlockIndex& index_;
  const BlockTable& table_;
  const Stretch stretch_;
  const std::size_t blockSize_;
  const std::size_t lastBlock_;
  const std::size_t tailLength_;
  const bool shortTail_;
  ReadWindow window_;
  DeltaPlan plan_;
  std::size_t unassigned_;
  RollingChecksum checksum_;
  bool fresh_ = true;  // the checksum must be computed anew at `position_`
  std::uint64_t position_;
  std::size_t expected_;  // the block likeliest at `position_`
  const unsigned hashThreads_;
  const std::size_t maxAhead_;  // blocks
  // The strong hashes of the blocks at aheadStart_, aheadStart_ + one block, ...
  std::vector<std::array<std::uint8_t, 8>> ahead_;
  std::uint64_t aheadStart_ = 0;
  std::size_t aheadRun_ = kFirstAheadBlocks;
};

std::optional<DeltaPlan> PlanStretch(const BlockIndex& index, const BlockTable& table, const ReadMore& readOld,
                                     const Stretch& stretch, unsigned hashThreads = 1) {
  if (index.blocks.empty()) return DeltaPlan{};
  return StretchPlanner(index, table, readOld, stretch, hashThreads).Run();
}

}  // namespace

std::optional<DeltaPlan> PlanDelta(const BlockIndex& index, const ReadMore& readOld) {
  return PlanStretch(index, BlockTable(index), readOld, Stretch{});
}

std::optional<PlannedCopy> PlanAndDigest(const BlockIndex& index, const ReadMore& readOld, unsigned hashThreads) {
  Md5Digest md5;
  // After md5: it goes first.
  std::unique_ptr<DigestRing> ring = DigestRing::TryStart(
      [&md5](const char* bytes, std::size_t count) {
        md5.Update(bytes, count);
        return true;
      },
      kDigestChunkBytes);
  const ReadMore readAndDigest = [&](char* into, std::size_t room) -> std::int64_t {
    const std::int64_t got = readOld(into, room);
    if (got <= 0) return got;
    if (ring) {
      ring->Add(into, static_cast<std::size_t>(got));
    } else {
      md5.Update(into, static_cast<std::size_t>(got));
    }
    return got;
  };
  std::optional<DeltaPlan> plan = PlanStretch(index, BlockTable(index), readAndDigest, Stretch{}, hashThreads);
  if (!plan) return std::nullopt;
  // What the scan left unread, for the digest alone.
  const auto rest = std::make_unique_for_overwrite<char[]>(kReadWindowBytes);
  for (;;) {
    const std::int64_t got = readAndDigest(rest.get(), kReadWindowBytes);
    if (got < 0) return std::nullopt;
    if (got == 0) break;
  }
  if (ring && !ring->Finish()) return std::nullopt;
  ring.reset();
  return PlannedCopy{std::move(*plan), md5.FinalHex()};
}

std::optional<DeltaPlan> PlanDelta(const BlockIndex& index, const ReadOldAt& readOld, std::uint64_t oldLength,
                                   unsigned parts, unsigned hashThreads) {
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
        found[part] = PlanStretch(index, table, readStretch, stretch, hashThreads);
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
  const std::uint64_t blocksPerRange =
      std::max<std::uint64_t>(1, (maxRangeBytes + index.blockSize - 1) / index.blockSize);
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
    const std::uint64_t stop =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(end) * index.blockSize, index.fileLength);
    ranges.push_back({offset, stop - offset});
    block = end;
  }
  return ranges;
}

}  // namespace updater
