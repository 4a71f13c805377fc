/*
 * Checks the arithmetic between a torrent's pieces and a file's bytes. PiecesOf gives a file its
 * first piece and piece count from its offset and size, RangeOf turns a piece or a run back into a
 * span inside that file, and JoinRuns groups piece numbers into runs.
 */
#include "engine/swarm/PieceMap.h"

#include <gtest/gtest.h>

#include <vector>

namespace updater {

namespace {

constexpr std::uint32_t kPiece = 16384;

TEST(PieceMapTest, AFilesPiecesAreOneRangeEachAndTheLastMayBeShort) {
  struct Case {
    const char* name;
    std::uint64_t offset, size;
    int first, count;
    int piece;  // one of the file's
    // Begin and length, counted from the file's start and not the torrent's: piece 8 of a file
    // that starts at 8 * 16384 begins at 0.
    FileSpan range;
  } cases[] = {
      {"first file, whole pieces", 0, 4 * kPiece, 0, 4, 3, {3 * kPiece, kPiece}},
      {"a short last piece", 0, 2 * kPiece + 5, 0, 3, 2, {2 * kPiece, 5}},
      {"a later file begins on its own piece", 8 * kPiece, kPiece + 1, 8, 2, 8, {0, kPiece}},
      {"its short piece", 8 * kPiece, kPiece + 1, 8, 2, 9, {kPiece, 1}},
      {"smaller than a piece", 3 * kPiece, 10, 3, 1, 3, {0, 10}},
  };
  for (const Case& c : cases) {
    const std::optional<FilePieces> pieces = PiecesOf(TorrentFile{0, "f", "n/f", c.size, c.offset}, kPiece);
    ASSERT_TRUE(pieces) << c.name;
    EXPECT_EQ(pieces->first, c.first) << c.name;
    EXPECT_EQ(pieces->count, c.count) << c.name;
    EXPECT_EQ(RangeOf(*pieces, c.piece), c.range) << c.name;
  }
}

TEST(PieceMapTest, AFileOffItsPieceBoundaryOrWithoutPieceSizeHasNoPieces) {
  EXPECT_FALSE(PiecesOf(TorrentFile{0, "f", "n/f", 100, kPiece + 1}, kPiece));
  EXPECT_FALSE(PiecesOf(TorrentFile{0, "f", "n/f", 100, 0}, 0));
  // An empty file on a boundary is a valid result with no pieces, unlike the two refusals above.
  const std::optional<FilePieces> empty = PiecesOf(TorrentFile{0, "f", "n/f", 0, 2 * kPiece}, kPiece);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->count, 0);
}

TEST(PieceMapTest, ARunsRangeEndsAtTheFilesEnd) {
  const FilePieces file{4, 3, 2 * kPiece + 7, kPiece};
  EXPECT_EQ(RangeOf(file, PieceRun{4, 3}), (FileSpan{0, 2 * kPiece + 7}));
  // 16384 + 7 = 16391 bytes: the last piece counts with its 7 bytes, not a full piece.
  EXPECT_EQ(RangeOf(file, PieceRun{5, 2}), (FileSpan{kPiece, kPiece + 7}));
  EXPECT_EQ(RangeOf(file, PieceRun{4, 2}), (FileSpan{0, 2 * kPiece}));
}

TEST(PieceMapTest, ConsecutivePiecesAreJoinedUpToTheLargestRun) {
  struct Case {
    const char* name;
    std::vector<int> pieces;
    int maxPieces;
    std::vector<PieceRun> runs;
  } cases[] = {
      {"none", {}, 4, {}},
      {"one", {7}, 4, {{7, 1}}},
      {"one run", {3, 4, 5}, 4, {{3, 3}}},
      {"gaps split", {1, 2, 4, 6, 7, 8}, 4, {{1, 2}, {4, 1}, {6, 3}}},
      {"a long run is cut", {0, 1, 2, 3, 4, 5, 6}, 3, {{0, 3}, {3, 3}, {6, 1}}},
      {"a largest run below one is one", {0, 1}, 0, {{0, 1}, {1, 1}}},
  };
  // With a largest run of 3, pieces 0 to 6 become runs of 3, 3 and 1.
  for (const Case& c : cases) EXPECT_EQ(JoinRuns(c.pieces, c.maxPieces), c.runs) << c.name;
}

}  // namespace

}  // namespace updater
