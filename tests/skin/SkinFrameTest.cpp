#include "skin/SkinFrame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/TemporaryDirectory.h"
#include "ui/PngCodec.h"

namespace updater {

namespace {

constexpr std::uint32_t kBackground = 0x123456;

// Pieces of distinct sizes; pixel (x, y) of piece p is opaque 0x(p+1)0 xx yy
// with xx = 16 x and yy = 16 y, so every pixel tells where it came from.
struct PieceSize {
  int width;
  int height;
};
constexpr PieceSize kSizes[SkinFrame::PieceCount] = {{3, 4}, {4, 4}, {2, 4}, {3, 5}, {2, 5}, {3, 6}, {4, 6}, {2, 6}};

std::uint32_t PieceColour(int piece, int x, int y) {
  return static_cast<std::uint32_t>((piece + 1) << 20 | (x * 16) << 8 | (y * 16));
}

class SkinFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int p = 0; p < SkinFrame::PieceCount; ++p) {
      RgbaPixels pixels{kSizes[p].width, kSizes[p].height,
                        std::vector<std::uint8_t>(static_cast<std::size_t>(kSizes[p].width * kSizes[p].height) * 4)};
      for (int y = 0; y < kSizes[p].height; ++y)
        for (int x = 0; x < kSizes[p].width; ++x) pixels.Set(x, y, 0xFF000000u | PieceColour(p, x, y));
      names_[p] = pieces_.File("piece_" + std::to_string(p) + ".png");
      ASSERT_TRUE(SavePng(pixels, names_[p]));
    }
  }
  // Draws the frame around (0, 0, width, height) of a background-filled image.
  Image Drawn(SkinFrame& frame, int width, int height) {
    Image image(width, height);
    image.Fill({0, 0, width, height}, kBackground);
    EXPECT_TRUE(frame.DrawFrame(image, {0, 0, width, height}));
    return image;
  }

  TemporaryDirectory pieces_{"skin-frame"};
  SkinFrame::PieceNames names_;
};

std::uint32_t Colour(const Image& image, int x, int y) { return image.pixel(x, y) & 0xFFFFFF; }

TEST_F(SkinFrameTest, MarginsComeFromTheFourMiddlePieces) {
  SkinFrame frame;
  frame.Init(names_, PieceSource::Files);
  EXPECT_EQ(frame.GetMargins(), (FrameMargins{4, 6, 3, 2}));

  SkinFrame shipped;
  shipped.Init({"SKIN_WND_TL", "SKIN_WND_TM", "SKIN_WND_TR", "SKIN_WND_ML", "SKIN_WND_MR", "SKIN_WND_BL", "SKIN_WND_BM",
                "SKIN_WND_BR"},
               PieceSource::Resources);
  EXPECT_EQ(shipped.GetMargins(), (FrameMargins{26, 37, 6, 6}));
}

TEST_F(SkinFrameTest, EdgesAreTiledWithTheLastTileCutAndCornersAtNaturalSize) {
  SkinFrame frame;
  frame.Init(names_, PieceSource::Files);
  // 16 x 20: the top and bottom edges run from x 3 to 14 (tiles of 4 at 3 and
  // 7, the last one at 11 cut to 3 columns), the side edges from y 4 to 14.
  const Image image = Drawn(frame, 16, 20);
  using P = SkinFrame::Piece;
  // Top edge: every column from 3 to 13 shows the top-middle column (x - 3) % 4.
  for (int x = 3; x < 14; ++x)
    for (int y = 0; y < 4; ++y)
      EXPECT_EQ(Colour(image, x, y), PieceColour(P::TopMiddle, (x - 3) % 4, y)) << x << "," << y;
  // Bottom edge likewise, from y 14.
  for (int x = 3; x < 14; ++x)
    for (int y = 0; y < 6; ++y)
      EXPECT_EQ(Colour(image, x, 14 + y), PieceColour(P::BottomMiddle, (x - 3) % 4, y)) << x << "," << y;
  // Left edge from y 4 to 13 (below: the bottom-left corner), right edge from 4.
  for (int y = 4; y < 14; ++y) {
    for (int x = 0; x < 3; ++x) EXPECT_EQ(Colour(image, x, y), PieceColour(P::MiddleLeft, x, (y - 4) % 5)) << y;
    for (int x = 0; x < 2; ++x) EXPECT_EQ(Colour(image, 14 + x, y), PieceColour(P::MiddleRight, x, (y - 4) % 5)) << y;
  }
  // Corners.
  EXPECT_EQ(Colour(image, 0, 0), PieceColour(P::TopLeft, 0, 0));
  EXPECT_EQ(Colour(image, 2, 3), PieceColour(P::TopLeft, 2, 3));
  EXPECT_EQ(Colour(image, 14, 0), PieceColour(P::TopRight, 0, 0));
  EXPECT_EQ(Colour(image, 15, 3), PieceColour(P::TopRight, 1, 3));
  EXPECT_EQ(Colour(image, 0, 14), PieceColour(P::BottomLeft, 0, 0));
  EXPECT_EQ(Colour(image, 15, 19), PieceColour(P::BottomRight, 1, 5));
  // The inside is not drawn.
  for (int y = 4; y < 14; ++y)
    for (int x = 3; x < 14; ++x) EXPECT_EQ(Colour(image, x, y), kBackground);
}

TEST_F(SkinFrameTest, CutTileOnTheRightAndBottom) {
  SkinFrame frame;
  frame.Init(names_, PieceSource::Files);
  // 18 x 22: the top edge runs from 3 to 16, its last tile (at 15) cut to 1
  // column; the left edge from 4 to 16, its last tile (at 14) cut to 2 rows.
  const Image image = Drawn(frame, 18, 22);
  EXPECT_EQ(Colour(image, 15, 0), PieceColour(SkinFrame::TopMiddle, 0, 0));
  EXPECT_EQ(Colour(image, 16, 0), PieceColour(SkinFrame::TopRight, 0, 0));
  // The left edge from 4 to 16: tiles at 4, 9, 14 (cut to 2 rows).
  EXPECT_EQ(Colour(image, 0, 15), PieceColour(SkinFrame::MiddleLeft, 0, 1));
  EXPECT_EQ(Colour(image, 0, 16), PieceColour(SkinFrame::BottomLeft, 0, 0));
}

TEST_F(SkinFrameTest, MissingPieceGivesMarginZeroAndAnEmptyEdge) {
  names_[SkinFrame::TopMiddle] = pieces_.File("missing.png");
  names_[SkinFrame::MiddleRight] = pieces_.File("missing.png");
  SkinFrame frame;
  frame.Init(names_, PieceSource::Files);
  EXPECT_EQ(frame.GetMargins(), (FrameMargins{0, 6, 3, 0}));
  const Image image = Drawn(frame, 16, 20);
  for (int x = 3; x < 14; ++x) EXPECT_EQ(Colour(image, x, 0), kBackground) << x;
  for (int y = 4; y < 14; ++y) EXPECT_EQ(Colour(image, 15, y), kBackground) << y;
  // The rest is still drawn.
  EXPECT_EQ(Colour(image, 0, 0), PieceColour(SkinFrame::TopLeft, 0, 0));
  EXPECT_EQ(Colour(image, 5, 14), PieceColour(SkinFrame::BottomMiddle, 2, 0));
  EXPECT_EQ(Colour(image, 0, 5), PieceColour(SkinFrame::MiddleLeft, 0, 1));
}

// Counts its loads and drops the top-left corner before drawing.
class CountingFrame : public SkinFrame {
 public:
  int loads = 0;

 protected:
  bool LoadPieces(Pieces& pieces) override {
    ++loads;
    return SkinFrame::LoadPieces(pieces);
  }
  bool PreparePieces(Pieces& pieces) override {
    pieces[TopLeft].Destroy();
    return true;
  }
};

TEST_F(SkinFrameTest, PiecesAreLoadedAndPreparedOnEveryDraw) {
  CountingFrame frame;
  frame.Init(names_, PieceSource::Files);
  Drawn(frame, 16, 20);
  const Image image = Drawn(frame, 16, 20);
  EXPECT_EQ(frame.loads, 2);
  // Without its top-left corner, the top edge starts at x 0 and the left edge
  // at y 0, drawn over it.
  EXPECT_EQ(Colour(image, 3, 0), PieceColour(SkinFrame::TopMiddle, 3, 0));
  EXPECT_EQ(Colour(image, 0, 0), PieceColour(SkinFrame::MiddleLeft, 0, 0));
}

}  // namespace

}  // namespace updater
