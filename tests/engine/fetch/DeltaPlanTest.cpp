// The delta planner over edits of a file: what it finds in the old copy must
// rebuild the new file exactly, and what it leaves missing must stay near the
// size of the edit.
#include "engine/fetch/DeltaPlan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "engine/fetch/BlockIndex.h"
#include "tests/support/Digest.h"
#include "tests/support/FileContents.h"

namespace updater {

namespace {

constexpr std::uint32_t kBlock = 1024;

// Hands `content` to the planner in pieces of `piece` bytes, as a file read would.
ReadMore ReaderOf(const std::string& content, std::size_t piece = 65536) {
  auto offset = std::make_shared<std::size_t>(0);
  return [&content, offset, piece](char* into, std::size_t room) -> std::int64_t {
    const std::size_t count = std::min({room, piece, content.size() - *offset});
    std::memcpy(into, content.data() + *offset, count);
    *offset += count;
    return static_cast<std::int64_t>(count);
  };
}

// Reads `content` at any offset, at most `piece` bytes a call, from any thread.
ReadOldAt ReaderAt(const std::string& content, std::size_t piece = 65536) {
  return [&content, piece](std::uint64_t offset, char* into, std::size_t room) -> std::int64_t {
    if (offset >= content.size()) return 0;
    const std::size_t count = std::min({room, piece, content.size() - static_cast<std::size_t>(offset)});
    std::memcpy(into, content.data() + offset, count);
    return static_cast<std::int64_t>(count);
  };
}

// The new file as the updater would assemble it: found blocks from the old
// copy, missing ones from the new file.
std::string Rebuild(const BlockIndex& index, const DeltaPlan& plan, const std::string& oldCopy,
                    const std::string& newFile) {
  std::string rebuilt;
  for (std::size_t i = 0; i < plan.sources.size(); ++i) {
    const std::size_t length = index.BlockLength(i);
    if (plan.sources[i] == DeltaPlan::kMissing) {
      rebuilt += newFile.substr(i * kBlock, length);
    } else {
      rebuilt += oldCopy.substr(static_cast<std::size_t>(plan.sources[i]), length);
    }
  }
  return rebuilt;
}

struct Edit {
  const char* name;
  std::function<std::string()> oldCopy;
  std::function<std::string(const std::string&)> newFrom;  // the new file, made from the old copy
  std::uint64_t mostMissing;                               // at most this many bytes may be missing
  std::uint64_t leastMissing = 0;
};

const std::string kBase = RandomBytes(100 * kBlock + 300, 7);

const Edit kEdits[] = {
    {"Unchanged", [] { return kBase; }, [](const std::string& old) { return old; }, 0},
    {"BytesChangedInPlace", [] { return kBase; },
     [](const std::string& old) {
       std::string changed = old;
       for (std::size_t i = 0; i < 100; ++i) changed[40 * kBlock + 500 + i] ^= 0x5A;
       return changed;
     },
     2 * kBlock, 1},
    {"BytesInserted", [] { return kBase; },
     [](const std::string& old) {
       return old.substr(0, 30 * kBlock + 77) + RandomBytes(3000, 9) + old.substr(30 * kBlock + 77);
     },
     3000 + 2 * kBlock, 3000},
    {"BytesDeleted", [] { return kBase; },
     [](const std::string& old) { return old.substr(0, 50 * kBlock + 11) + old.substr(50 * kBlock + 11 + 2500); },
     2 * kBlock, 1},
    {"RegionMoved", [] { return kBase; },
     [](const std::string& old) {
       // 20 blocks from the front go to the back.
       return old.substr(20 * kBlock) + old.substr(0, 20 * kBlock);
     },
     4 * kBlock},
    {"InsertedAtTheStart", [] { return kBase; }, [](const std::string& old) { return RandomBytes(17, 3) + old; },
     kBlock + 300, 17},
    {"LastBlockChanged", [] { return kBase; },
     [](const std::string& old) {
       std::string changed = old;
       changed.back() ^= 1;
       return changed;
     },
     300, 300},
    {"FullLastBlockChanged", [] { return kBase.substr(0, 100 * kBlock); },
     [](const std::string& old) {
       std::string changed = old;
       changed.back() ^= 1;
       return changed;
     },
     kBlock, kBlock},
    {"Appended", [] { return kBase.substr(0, 100 * kBlock); },
     [](const std::string& old) { return old + RandomBytes(5000, 4); }, 5000, 5000},
    {"ShorterThanABlockUnchanged", [] { return kBase.substr(0, 700); }, [](const std::string& old) { return old; }, 0},
    {"ShorterThanABlockChanged", [] { return kBase.substr(0, 700); },
     [](const std::string& old) { return old.substr(0, 699) + "x"; }, 700, 700},
    {"ShorterThanABlockFoundInsideALongerCopy", [] { return kBase; },
     [](const std::string& old) { return old.substr(5 * kBlock, 600); }, 600, 0},
    {"OldCopyEmpty", [] { return std::string(); }, [](const std::string&) { return kBase; }, kBase.size(),
     kBase.size()},
    {"OldCopyAnotherFileEntirely", [] { return RandomBytes(80 * kBlock, 99); },
     [](const std::string&) { return kBase; }, kBase.size(), kBase.size()},
    {"NewFileEmpty", [] { return kBase; }, [](const std::string&) { return std::string(); }, 0},
    {"RepeatedBlocks", [] { return std::string(20 * kBlock, '\0') + kBase.substr(0, 3 * kBlock); },
     [](const std::string& old) { return old.substr(20 * kBlock) + std::string(40 * kBlock, '\0'); }, 0},
    // Several read windows long, edited near the start, the middle and the end.
    {"LongerThanTheReadWindow", [] { return RandomBytes((9u << 20) + 5, 11); },
     [](const std::string& old) {
       const std::size_t middle = old.size() / 2;
       std::string changed =
           old.substr(0, 3000) + RandomBytes(100, 5) + old.substr(3000, middle - 3000) + old.substr(middle + 4000);
       changed[changed.size() - 2 * kBlock] ^= 1;
       return changed;
     },
     100 + 6 * kBlock, 100},
};

void PrintTo(const Edit& edit, std::ostream* out) { *out << edit.name; }

class DeltaPlanEditTest : public ::testing::TestWithParam<Edit> {};

TEST_P(DeltaPlanEditTest, FoundBlocksRebuildTheNewFileAndLittleIsMissing) {
  const Edit& edit = GetParam();
  const std::string oldCopy = edit.oldCopy();
  const std::string newFile = edit.newFrom(oldCopy);
  // An index of either version: the planner hashes with the index's own
  // strong hash (a mismatch would find nothing). Small read pieces move the
  // planner's window across block boundaries.
  for (const std::uint32_t version : {BlockIndex::kFirstVersion, BlockIndex::kVersion}) {
    const BlockIndex index = IndexOfBytes(newFile, kBlock, version);
    for (const std::size_t piece : {std::size_t{65536}, std::size_t{333}}) {
      const std::optional<DeltaPlan> plan = PlanDelta(index, ReaderOf(oldCopy, piece));
      ASSERT_TRUE(plan.has_value());
      ASSERT_EQ(plan->sources.size(), index.blocks.size());
      EXPECT_EQ(Rebuild(index, *plan, oldCopy, newFile), newFile) << "version " << version << ", piece " << piece;
      const std::uint64_t missing = plan->MissingBytes(index);
      EXPECT_LE(missing, edit.mostMissing) << "version " << version << ", piece " << piece;
      EXPECT_GE(missing, edit.leastMissing) << "version " << version << ", piece " << piece;
    }
  }
}

// Planned in stretches on several threads: one stretch is the sequential
// scan exactly; more find every block one scan finds and still rebuild the
// new file.
TEST_P(DeltaPlanEditTest, StretchesOnThreadsFindWhatOneScanFinds) {
  const Edit& edit = GetParam();
  const std::string oldCopy = edit.oldCopy();
  const std::string newFile = edit.newFrom(oldCopy);
  const BlockIndex index = IndexOfBytes(newFile, kBlock);
  const std::optional<DeltaPlan> sequential = PlanDelta(index, ReaderOf(oldCopy));
  ASSERT_TRUE(sequential.has_value());

  // Each stretch with the strong hashes ahead on its own threads, or not.
  for (const unsigned hashThreads : {1u, 3u}) {
    for (const unsigned parts : {1u, 2u, 3u}) {
      const std::optional<DeltaPlan> plan =
          PlanDelta(index, ReaderAt(oldCopy, 333), oldCopy.size(), parts, hashThreads);
      ASSERT_TRUE(plan.has_value()) << parts << " parts";
      ASSERT_EQ(plan->sources.size(), index.blocks.size());
      if (parts == 1) {
        EXPECT_EQ(plan->sources, sequential->sources) << hashThreads << " hash threads";
      }
      EXPECT_EQ(Rebuild(index, *plan, oldCopy, newFile), newFile)
          << parts << " parts, " << hashThreads << " hash threads";
      for (std::size_t block = 0; block < plan->sources.size(); ++block) {
        if (sequential->sources[block] == DeltaPlan::kMissing) continue;
        EXPECT_NE(plan->sources[block], DeltaPlan::kMissing) << parts << " parts, block " << block;
      }
    }
  }
}

// The check's one read of an old copy serves its plan and its digest: the
// copy is handed over once, in order, and gives the sequential scan's plan
// and the copy's MD5, whether the strong hashes ahead are computed on the
// scanning thread or on several.
TEST_P(DeltaPlanEditTest, OneReadGivesTheScansPlanAndTheCopysDigest) {
  const Edit& edit = GetParam();
  const std::string oldCopy = edit.oldCopy();
  const std::string newFile = edit.newFrom(oldCopy);
  const BlockIndex index = IndexOfBytes(newFile, kBlock);
  const std::optional<DeltaPlan> sequential = PlanDelta(index, ReaderOf(oldCopy));
  ASSERT_TRUE(sequential.has_value());

  for (const unsigned hashThreads : {1u, 3u}) {
    for (const std::size_t piece : {std::size_t{65536}, std::size_t{333}}) {
      const ReadMore reader = ReaderOf(oldCopy, piece);
      std::size_t handedOver = 0;
      std::size_t endsSeen = 0;
      const ReadMore counting = [&](char* into, std::size_t room) {
        const std::int64_t got = reader(into, room);
        handedOver += static_cast<std::size_t>(std::max<std::int64_t>(got, 0));
        if (got == 0) ++endsSeen;
        return got;
      };
      const std::optional<PlannedCopy> planned = PlanAndDigest(index, counting, hashThreads);
      ASSERT_TRUE(planned.has_value()) << hashThreads << " threads, piece " << piece;
      EXPECT_EQ(handedOver, oldCopy.size()) << hashThreads << " threads, piece " << piece;
      EXPECT_LE(endsSeen, 2u) << "the end is only confirmed";
      EXPECT_EQ(planned->plan.sources, sequential->sources) << hashThreads << " threads, piece " << piece;
      EXPECT_EQ(planned->md5, DigestOf(oldCopy)) << hashThreads << " threads, piece " << piece;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Edits, DeltaPlanEditTest, ::testing::ValuesIn(kEdits),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DeltaPlanTest, AFailingReadGivesNoPlan) {
  const BlockIndex index = IndexOfBytes(kBase, kBlock);
  EXPECT_FALSE(PlanDelta(index, [](char*, std::size_t) -> std::int64_t { return -1; }).has_value());
}

// The read that serves the plan and the digest fails: no plan and no digest,
// also when it fails after the scan has placed every block and the copy is
// read on for the digest alone.
TEST(DeltaPlanTest, AFailingReadGivesNoPlanAndNoDigest) {
  const std::string oldCopy = RandomBytes((9u << 20) + 5, 23);
  // Every block of the new file lies in the copy's first read window.
  const BlockIndex index = IndexOfBytes(oldCopy.substr(0, 8 * kBlock), kBlock);
  for (const std::size_t failingAt : {std::size_t{0}, std::size_t{2} << 20, std::size_t{7} << 20}) {
    for (const unsigned hashThreads : {1u, 2u}) {
      const ReadMore reader = ReaderOf(oldCopy);
      std::size_t offset = 0;
      const ReadMore failing = [&](char* into, std::size_t room) -> std::int64_t {
        if (offset + room > failingAt) return -1;
        const std::int64_t got = reader(into, room);
        offset += static_cast<std::size_t>(std::max<std::int64_t>(got, 0));
        return got;
      };
      EXPECT_FALSE(PlanAndDigest(index, failing, hashThreads).has_value())
          << "failing at " << failingAt << ", " << hashThreads << " threads";
    }
  }
}

// Blocks of the new file taken from the old copy around the point where two
// stretches meet (`from` bytes after it), with the short last block after
// them: each straddling block is found, by one stretch or the other.
struct Straddle {
  const char* name;
  std::int64_t from;
};

const Straddle kStraddles[] = {
    {"TwoBlocksBefore", -2 * std::int64_t{kBlock}},
    {"OneBlockBefore", -std::int64_t{kBlock}},
    {"JustUnderOneBlockBefore", -std::int64_t{kBlock} + 1},
    {"HalfABlockBefore", -std::int64_t{kBlock} / 2},
    {"OneByteBefore", -1},
    {"AtTheMiddle", 0},
    {"OneByteAfter", 1},
    {"HalfABlockAfter", kBlock / 2},
};

void PrintTo(const Straddle& straddle, std::ostream* out) { *out << straddle.name; }

class DeltaPlanStraddleTest : public ::testing::TestWithParam<Straddle> {};

TEST_P(DeltaPlanStraddleTest, BlocksAcrossTheMiddleAreFound) {
  const std::string& oldCopy = kBase;
  const std::int64_t start = static_cast<std::int64_t>(oldCopy.size() / 2) + GetParam().from;
  // Noise first, so the new file's blocks lie at no multiple of the block size.
  const std::string newFile =
      RandomBytes(kBlock, 13) + oldCopy.substr(static_cast<std::size_t>(start), 3 * kBlock + 300);
  const BlockIndex index = IndexOfBytes(newFile, kBlock);
  const std::optional<DeltaPlan> plan = PlanDelta(index, ReaderAt(oldCopy), oldCopy.size(), 2);
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(plan->sources[0], DeltaPlan::kMissing);
  for (std::size_t block = 1; block < index.blocks.size(); ++block) {
    EXPECT_EQ(plan->sources[block], start + static_cast<std::int64_t>((block - 1) * kBlock)) << "block " << block;
  }
}

INSTANTIATE_TEST_SUITE_P(Straddles, DeltaPlanStraddleTest, ::testing::ValuesIn(kStraddles),
                         [](const auto& info) { return std::string(info.param.name); });

// A read that fails anywhere (a cancel, a read error) gives no plan, however
// the copy is split.
TEST(DeltaPlanTest, AFailingReadInAnyStretchGivesNoPlan) {
  const std::string oldCopy = RandomBytes(64 * kBlock, 21);
  const BlockIndex index =
      IndexOfBytes(RandomBytes(64 * kBlock, 22), kBlock);  // nothing matches: the scans go on to the end
  const ReadOldAt whole = ReaderAt(oldCopy, kBlock);
  for (const std::uint64_t failingBlock : {0u, 10u, 40u, 63u}) {
    const ReadOldAt failing = [&](std::uint64_t offset, char* into, std::size_t room) -> std::int64_t {
      return offset / kBlock == failingBlock ? -1 : whole(offset, into, room);
    };
    for (const unsigned parts : {1u, 2u}) {
      EXPECT_FALSE(PlanDelta(index, failing, oldCopy.size(), parts).has_value())
          << "block " << failingBlock << ", " << parts << " parts";
    }
  }
}

TEST(DeltaPlanTest, MissingRangesMergeNeighboursSkipDoneBlocksAndAreCutToTheLimit) {
  const BlockIndex index = IndexOfBytes(kBase, kBlock);  // 101 blocks, the last 300 bytes
  DeltaPlan plan;
  plan.sources.assign(index.blocks.size(), 0);
  for (std::size_t block : {2u, 3u, 4u, 10u, 11u, 12u, 13u, 14u, 100u}) plan.sources[block] = DeltaPlan::kMissing;
  std::vector<bool> done(index.blocks.size(), false);
  done[12] = true;

  const std::vector<ByteRange> ranges = MissingRanges(index, plan, done, 2 * kBlock);
  const std::vector<ByteRange> expected = {
      {2 * kBlock, 2 * kBlock},  {4 * kBlock, kBlock},  // blocks 2-4, cut after two blocks
      {10 * kBlock, 2 * kBlock},                        // 10-11; 12 is done
      {13 * kBlock, 2 * kBlock},                        // 13-14
      {100 * kBlock, 300},                              // the short last block
  };
  EXPECT_EQ(ranges, expected);
}

}  // namespace

}  // namespace updater
