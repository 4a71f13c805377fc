#include "skin/SkinBitmap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/RegionPicture.h"

namespace updater {

namespace {

constexpr std::uint32_t kMagenta = 0xFF00FF;
constexpr std::uint32_t kBackground = 0xABCDEF;

SkinBitmap Bitmap(int width, int height) {
  SkinBitmap bitmap;
  EXPECT_TRUE(bitmap.CreateEx(width, height, 32));
  return bitmap;
}

// Pixel (x, y) is 0x10YYXX: every pixel distinct and never the background.
SkinBitmap Numbered(int width, int height) {
  // Each coordinate must stay below 256, since x has the lowest byte and y the next: (3, 2) gives
  // 0x100203. The fourth byte is 0, so a draw that clears that byte still yields the source value.
  SkinBitmap bitmap = Bitmap(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) bitmap.surface().pixel(x, y) = static_cast<std::uint32_t>(0x100000 | y << 8 | x);
  return bitmap;
}

// One row per string: '.' magenta, 'x' near-magenta 0xFE00FF, '#' blue-grey.
SkinBitmap FromRows(const std::vector<std::string>& rows) {
  // The width comes from the first row, so there must be at least one row and no row may be
  // shorter than the first.
  SkinBitmap bitmap = Bitmap(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
  for (int y = 0; y < bitmap.GetHeight(); ++y)
    for (int x = 0; x < bitmap.GetWidth(); ++x) {
      const char c = rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
      bitmap.surface().pixel(x, y) = c == '.' ? kMagenta : c == 'x' ? 0xFE00FFu : 0x336699u;
    }
  return bitmap;
}

Image Destination(int width, int height, std::uint32_t colour = kBackground) {
  Image image(width, height);
  image.Fill({0, 0, width, height}, colour);
  return image;
}

TEST(SkinBitmapTest, OperationsFindTheVisiblePartAgainstTheClipBox) {
  const SkinBitmap source = Numbered(4, 4);
  struct Case {
    const char* what;
    int xDest, yDest, width, height, xSrc, ySrc;
    Rect drawn;  // destination pixels that receive the source
  };
  // The clip box is (2,2)-(8,8) in a 10 x 10 destination.
  const Case cases[] = {
      {"inside", 3, 3, 2, 2, 1, 0, {3, 3, 5, 5}},
      {"over the top-left edge: the source origin moves too", 0, 0, 4, 4, 0, 0, {2, 2, 4, 4}},
      {"over the bottom-right edge", 6, 6, 4, 4, 0, 0, {6, 6, 8, 8}},
      {"touching the right edge", 8, 3, 2, 2, 0, 0, {}},
      {"touching the left edge", 0, 3, 2, 2, 0, 0, {}},
      {"touching the bottom edge", 3, 8, 2, 2, 0, 0, {}},
      {"wholly right of the clip box", 9, 3, 1, 1, 0, 0, {}},
      {"wholly above the clip box", 3, -5, 2, 2, 0, 0, {}},
      {"source area past the bitmap", 3, 3, 4, 4, 2, 2, {3, 3, 5, 5}},
      {"source area before the bitmap", 3, 3, 3, 3, -1, 0, {4, 3, 6, 6}},
      {"negative size", 5, 5, -2, 2, 0, 0, {}},
  };
  enum Operation { Transparent, Blend, BlendTransparent };
  for (const Operation operation : {Transparent, Blend, BlendTransparent}) {
    for (const Case& c : cases) {
      Image destination = Destination(10, 10);
      destination.SetClipBox({2, 2, 8, 8});
      bool result = false;
      // Each operation reduces to a plain copy here: no magenta in the source, full opacity.
      if (operation == Transparent)
        result = source.TransparentDraw(destination, c.xDest, c.yDest, c.width, c.height, c.xSrc, c.ySrc, kMagenta);
      else if (operation == Blend)
        result = source.BlendDraw(destination, c.xDest, c.yDest, c.width, c.height, c.xSrc, c.ySrc, 255);
      else
        result = source.BlendTransparentDraw(destination, c.xDest, c.yDest, c.width, c.height, c.xSrc, c.ySrc, kMagenta,
                                             255);
      EXPECT_TRUE(result) << c.what;
      for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
          const std::uint32_t expected = c.drawn.Contains({x, y})
                                             ? source.surface().pixel(x - c.xDest + c.xSrc, y - c.yDest + c.ySrc)
                                             : kBackground;
          ASSERT_EQ(destination.pixel(x, y), expected)
              << c.what << ", operation " << operation << " at " << x << "," << y;
        }
    }
  }
}

TEST(SkinBitmapTest, TransparentDrawMatchesTheColourExactly) {
  SkinBitmap source = Bitmap(4, 1);
  source.surface().pixel(0, 0) = kMagenta;
  source.surface().pixel(1, 0) = 0xFE00FF;  // near magenta: drawn
  source.surface().pixel(2, 0) = 0x00FF00;
  source.surface().pixel(3, 0) = 0x01FF00FF;  // magenta by its colour bytes
  Image destination = Destination(4, 1, 0x123456);
  for (int x = 0; x < 4; ++x) destination.pixel(x, 0) |= 0x77000000u;
  EXPECT_TRUE(source.TransparentDraw(destination, 0, 0, 4, 1, 0, 0, kMagenta));
  EXPECT_EQ(destination.pixel(0, 0), 0x77123456u);
  EXPECT_EQ(destination.pixel(1, 0), 0x00FE00FFu);
  EXPECT_EQ(destination.pixel(2, 0), 0x0000FF00u);
  EXPECT_EQ(destination.pixel(3, 0), 0x77123456u);
}

TEST(SkinBitmapTest, BlendDrawTruncatesAndClearsTheFourthByte) {
  SkinBitmap source = Bitmap(3, 1);
  source.surface().pixel(0, 0) = 0x000000;
  source.surface().pixel(1, 0) = 0xFFFFFF;
  source.surface().pixel(2, 0) = 0x0A141E;                             // red 10, green 20, blue 30
  const std::uint32_t under[] = {0x55FFFFFF, 0x55000000, 0x55C86432};  // fourth byte 0x55; 200, 100, 50
  struct Case {
    std::uint8_t alpha;
    std::uint32_t expected[3];
  };
  const Case cases[] = {
      {0, {0x00FFFFFF, 0x00000000, 0x00C86432}},
      {255, {0x00000000, 0x00FFFFFF, 0x000A141E}},
      // a = 128/255 in float: 255 * (1 - a) = 126.99999 gives 126, not 127;
      // 10a + 200(1 - a) = 104.63 gives 104, 20a + 100(1 - a) = 59.84 gives 59,
      // 30a + 50(1 - a) = 39.96 gives 39.
      {128, {0x007E7E7E, 0x00808080, 0x00683B27}},
  };
  for (const Case& c : cases) {
    Image destination(3, 1);
    for (int x = 0; x < 3; ++x) destination.pixel(x, 0) = under[x];
    EXPECT_TRUE(source.BlendDraw(destination, 0, 0, 3, 1, 0, 0, c.alpha));
    for (int x = 0; x < 3; ++x)
      EXPECT_EQ(destination.pixel(x, 0), c.expected[x]) << "alpha " << int{c.alpha} << " pixel " << x;
  }
}

// Here the key is compared on all 32 bits, unlike in TransparentDraw, so the two methods treat
// magenta with a non-zero fourth byte differently.
TEST(SkinBitmapTest, BlendTransparentDrawSkipsTheWholeColourValue) {
  SkinBitmap source = Bitmap(3, 1);
  source.surface().pixel(0, 0) = kMagenta;
  source.surface().pixel(1, 0) = 0xFFFFFF;
  source.surface().pixel(2, 0) = 0x01FF00FF;  // not the colour as a whole value: mixed
  Image destination(3, 1);
  for (int x = 0; x < 3; ++x) destination.pixel(x, 0) = 0x55000000;
  EXPECT_TRUE(source.BlendTransparentDraw(destination, 0, 0, 3, 1, 0, 0, kMagenta, 255));
  EXPECT_EQ(destination.pixel(0, 0), 0x55000000u) << "skipped: the destination keeps its fourth byte";
  EXPECT_EQ(destination.pixel(1, 0), 0x00FFFFFFu);
  EXPECT_EQ(destination.pixel(2, 0), 0x00FF00FFu);
}

TEST(SkinBitmapTest, ScaledFormsTakeTheUnscaledPathWhenSizesAreEqual) {
  const SkinBitmap source = FromRows({"#.#x", "..##"});
  const std::uint64_t before = SkinBitmap::TemporariesMade();
  Image scaled = Destination(6, 4);
  Image plain = Destination(6, 4);
  EXPECT_TRUE(source.TransparentStretch(scaled, 1, 1, 3, 2, 1, 0, 3, 2, kMagenta));
  EXPECT_TRUE(source.TransparentDraw(plain, 1, 1, 3, 2, 1, 0, kMagenta));
  // Overlaps the first draw at (1, 1), so this blend also depends on what the first pair left
  // there. Partial opacity makes the rounding of both paths count.
  EXPECT_TRUE(source.BlendStretch(scaled, 0, 0, 2, 2, 0, 0, 2, 2, 100));
  EXPECT_TRUE(source.BlendDraw(plain, 0, 0, 2, 2, 0, 0, 100));
  EXPECT_TRUE(source.BlendTransparentStretch(scaled, 4, 2, 2, 2, 2, 0, 2, 2, kMagenta, 200));
  EXPECT_TRUE(source.BlendTransparentDraw(plain, 4, 2, 2, 2, 2, 0, kMagenta, 200));
  EXPECT_EQ(SkinBitmap::TemporariesMade(), before);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) ASSERT_EQ(scaled.pixel(x, y), plain.pixel(x, y)) << x << "," << y;
}

// Two source columns become four by repeating each one: columns 0 and 1 show '#', while 2 and 3
// are magenta and leave the background. Colours are not mixed at the border, so the exact key
// still matches after stretching.
TEST(SkinBitmapTest, ScaledFormsStretchThroughATemporary) {
  const SkinBitmap source = FromRows({"#."});
  const std::uint64_t before = SkinBitmap::TemporariesMade();
  Image destination = Destination(4, 1);
  EXPECT_TRUE(source.TransparentStretch(destination, 0, 0, 4, 1, 0, 0, 2, 1, kMagenta));
  EXPECT_EQ(SkinBitmap::TemporariesMade(), before + 1);
  EXPECT_EQ(destination.pixel(0, 0), 0x336699u);
  EXPECT_EQ(destination.pixel(1, 0), 0x336699u);
  EXPECT_EQ(destination.pixel(2, 0), kBackground);
  EXPECT_EQ(destination.pixel(3, 0), kBackground);

  Image blended = Destination(2, 2, 0x000000);
  EXPECT_TRUE(source.BlendStretch(blended, 0, 0, 2, 2, 0, 0, 1, 1, 255));
  EXPECT_EQ(blended.pixel(1, 1), 0x336699u);
}

TEST(SkinBitmapTest, RegionFromImageCoversTheOpaquePixelsRowByRow) {
  struct Case {
    const char* what;
    std::vector<std::string> rows;
  };
  // The rows aim at the ends of runs: a transparent pixel at the start, at the end or beside
  // another leaves a run of length 0, which must not become a rectangle.
  const Case cases[] = {
      {"all transparent", {"...", "..."}},
      {"none transparent: full rows", {"###", "###", "###"}},
      {"first pixel transparent: the run starts at 1", {".###", "####"}},
      {"two adjacent transparent pixels", {"#..#", "##..", "..##"}},
      {"near magenta counts as opaque", {".x.", "x.x"}},
  };
  for (const Case& c : cases) {
    const SkinBitmap bitmap = FromRows(c.rows);
    // Starts with an area outside every test bitmap, so the later Contains check shows whether the
    // region was replaced or added to.
    Region region(Rect{100, 100, 101, 101});
    ASSERT_TRUE(bitmap.RegionFromImage(region, kMagenta)) << c.what;
    std::vector<std::string> expected = c.rows;
    for (std::string& row : expected)
      for (char& pixel : row) pixel = pixel == '.' ? '.' : '#';
    EXPECT_EQ(Picture(region, bitmap.GetWidth(), bitmap.GetHeight()), expected) << c.what;
    EXPECT_FALSE(region.Contains({100, 100})) << "the region is replaced";
    for (const Rect& rect : region.rects()) EXPECT_FALSE(rect.IsEmpty()) << c.what;
  }
  // Full rows: every row spans the whole width.
  Region full;
  FromRows({"####", "####"}).RegionFromImage(full, kMagenta);
  EXPECT_EQ(full.Bounds(), (Rect{0, 0, 4, 2}));
}

TEST(SkinBitmapTest, RegionFromAreaIsClampedAndRelativeToTheArea) {
  const SkinBitmap bitmap = FromRows({"#...", "..#.", "...#"});
  Region region;
  // From (2, 1) the 4 x 3 bitmap has 2 x 2 pixels left, so the 100 x 100 area is cut to that.
  // Bitmap pixels (2, 1) and (3, 2) land at (0, 0) and (1, 1), counted from the area's corner.
  ASSERT_TRUE(bitmap.RegionFromArea(region, 2, 1, 100, 100, kMagenta));
  EXPECT_EQ(region.Bounds(), (Rect{0, 0, 2, 2}));
  EXPECT_EQ(Picture(region, 3, 3), (std::vector<std::string>{"#..", ".#.", "..."}));

  // Column 5 lies past the right edge. That is no failure: the call returns true and the old
  // region gives way to an empty one.
  ASSERT_TRUE(bitmap.RegionFromArea(region, 5, 0, 2, 2, kMagenta));
  EXPECT_TRUE(region.IsEmpty());

  // The colour is matched on its colour bytes: a fourth byte does not matter.
  SkinBitmap marked = FromRows({"#."});
  marked.surface().pixel(1, 0) |= 0xFF000000u;
  ASSERT_TRUE(marked.RegionFromImage(region, kMagenta));
  EXPECT_EQ(Picture(region, 2, 1), (std::vector<std::string>{"#."}));
}

TEST(SkinBitmapTest, EmptyBitmapReturnsFalseAndTouchesNothing) {
  const SkinBitmap empty;
  EXPECT_TRUE(empty.IsNull());
  EXPECT_EQ(empty.GetWidth(), 0);
  EXPECT_EQ(empty.GetHeight(), 0);
  Image destination = Destination(3, 3);
  EXPECT_FALSE(empty.BitBlt(destination, 0, 0, 3, 3, 0, 0));
  EXPECT_FALSE(empty.StretchBlt(destination, 0, 0, 3, 3, 0, 0, 1, 1));
  EXPECT_FALSE(empty.TransparentDraw(destination, 0, 0, 3, 3, 0, 0, kMagenta));
  EXPECT_FALSE(empty.TransparentStretch(destination, 0, 0, 3, 3, 0, 0, 1, 1, kMagenta));
  EXPECT_FALSE(empty.BlendDraw(destination, 0, 0, 3, 3, 0, 0, 128));
  EXPECT_FALSE(empty.BlendStretch(destination, 0, 0, 3, 3, 0, 0, 1, 1, 128));
  EXPECT_FALSE(empty.BlendTransparentDraw(destination, 0, 0, 3, 3, 0, 0, kMagenta, 128));
  EXPECT_FALSE(empty.BlendTransparentStretch(destination, 0, 0, 3, 3, 0, 0, 1, 1, kMagenta, 128));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(destination.pixel(x, y), kBackground);
  // Unlike a successful call, which replaces the region, a failed one must leave this rectangle in
  // place.
  Region region(Rect{1, 1, 2, 2});
  EXPECT_FALSE(empty.RegionFromImage(region, kMagenta));
  EXPECT_FALSE(empty.RegionFromArea(region, 0, 0, 5, 5, kMagenta));
  EXPECT_TRUE(region.Contains({1, 1}));
}

TEST(SkinBitmapTest, CreateExMakesZeroFilledTemporaries) {
  SkinBitmap bitmap;
  ASSERT_TRUE(bitmap.CreateEx(3, 2, 16));
  EXPECT_EQ(bitmap.GetBPP(), 16);
  EXPECT_EQ(bitmap.surface().pixel(2, 1), 0u);
  // A depth of 24 is refused here, although loaded bitmaps report 24. The failed call also drops
  // the 3 x 2 surface made above.
  EXPECT_FALSE(bitmap.CreateEx(3, 2, 24));
  EXPECT_TRUE(bitmap.IsNull());
  EXPECT_FALSE(bitmap.CreateEx(0, 2, 32));
  EXPECT_FALSE(bitmap.LoadFromResource(0x7FFF)) << "no such bitmap";
  EXPECT_TRUE(bitmap.IsNull());
}

// Widths 85, 115 and 310 are five equal cells of 17, 23 and 62 pixels; the button and dialog tests
// rely on these sizes.
TEST(SkinBitmapTest, LoadsTheProgramsBitmapResources) {
  struct Case {
    int id, width, height;
  };
  for (const Case& c : {Case{129, 85, 17}, Case{132, 85, 17}, Case{213, 474, 163}, Case{215, 115, 24},
                        Case{216, 115, 24}, Case{217, 310, 28}}) {
    SkinBitmap bitmap;
    ASSERT_TRUE(bitmap.LoadFromResource(c.id)) << c.id;
    EXPECT_EQ(bitmap.GetWidth(), c.width) << c.id;
    EXPECT_EQ(bitmap.GetHeight(), c.height) << c.id;
    EXPECT_EQ(bitmap.GetBPP(), 24) << c.id;
  }
}

// A BMP file: BITMAPFILEHEADER, BITMAPINFOHEADER, rows padded to 4 bytes.
std::vector<std::uint8_t> Bmp(int width, int height, int bits, const std::vector<std::uint32_t>& storedRows,
                              std::uint32_t compression = 0) {
  const int rows = height < 0 ? -height : height;
  const std::size_t stride = static_cast<std::size_t>((width * bits + 31) / 32 * 4);
  std::vector<std::uint8_t> bytes(54 + stride * static_cast<std::size_t>(rows), 0);
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  bytes[0] = 'B';
  bytes[1] = 'M';
  put32(2, static_cast<std::uint32_t>(bytes.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<std::uint32_t>(width));
  put32(22, static_cast<std::uint32_t>(height));
  bytes[26] = 1;
  bytes[28] = static_cast<std::uint8_t>(bits);
  put32(30, compression);
  for (int r = 0; r < rows; ++r)
    for (int x = 0; x < width; ++x) {
      const std::uint32_t p = storedRows[static_cast<std::size_t>(r * width + x)];
      const std::size_t at = 54 + static_cast<std::size_t>(r) * stride + static_cast<std::size_t>(x * bits / 8);
      for (int i = 0; i < bits / 8; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(p >> (8 * i));
    }
  return bytes;
}

TEST(SkinBitmapTest, LoadsTwentyFourAndThirtyTwoBitBmps) {
  SkinBitmap bitmap;
  // Bottom-up: the first stored row is the bottom one. Rows of 9 bytes are padded to 12.
  const std::vector<std::uint8_t> bottomUp =
      Bmp(3, 2, 24, {0x000001, 0x000002, 0x000003, 0xFF00FF, 0x00FF00, 0x0000FF});
  ASSERT_TRUE(bitmap.LoadFromBmp(bottomUp.data(), bottomUp.size()));
  EXPECT_EQ(bitmap.GetWidth(), 3);
  EXPECT_EQ(bitmap.GetHeight(), 2);
  EXPECT_EQ(bitmap.GetBPP(), 24);
  EXPECT_EQ(bitmap.surface().pixel(0, 0), 0x00FF00FFu);
  EXPECT_EQ(bitmap.surface().pixel(2, 0), 0x000000FFu);
  EXPECT_EQ(bitmap.surface().pixel(1, 1), 0x00000002u);

  const std::vector<std::uint8_t> topDown = Bmp(2, -2, 32, {0x11223344, 0x00000005, 0x00000006, 0x00FFFFFF});
  ASSERT_TRUE(bitmap.LoadFromBmp(topDown.data(), topDown.size()));
  EXPECT_EQ(bitmap.GetBPP(), 32);
  EXPECT_EQ(bitmap.surface().pixel(0, 0), 0x11223344u);
  EXPECT_EQ(bitmap.surface().pixel(1, 1), 0x00FFFFFFu);

  struct Broken {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Broken> broken = {
      {"truncated pixels", std::vector<std::uint8_t>(bottomUp.begin(), bottomUp.end() - 1)},
      {"eight bits per pixel", Bmp(4, 1, 8, {1, 2, 3, 4})},
      {"compressed", Bmp(1, 1, 24, {1}, 1)},
      {"zero height", Bmp(1, 0, 24, {})},
      {"no signature", bottomUp},
      {"header only", std::vector<std::uint8_t>(bottomUp.begin(), bottomUp.begin() + 30)},
  };
  broken[4].bytes[0] = 'X';
  for (const Broken& b : broken) {
    EXPECT_FALSE(bitmap.LoadFromBmp(b.bytes.data(), b.bytes.size())) << b.what;
    EXPECT_TRUE(bitmap.IsNull()) << b.what;
  }
}

}  // namespace

}  // namespace updater
