/*
 * Checks an image class pixel by pixel: creation, filling, copying, stretching, and the clip box
 * that limits the last three. Sources built by Numbered carry their own coordinates, so an
 * expected value tells which column and row it came from. A zeroed or flat-coloured target shows
 * which pixels were left alone. Rectangles are left, top, right, bottom, with the right and bottom
 * edges outside.
 */
#include "ui/Image.h"

#include <gtest/gtest.h>

namespace updater {

namespace {

// An image whose pixel (x, y) holds 0x00YYXX so that copies show their origin.
Image Numbered(int width, int height) {
  // Columns must stay below 256, or x runs into the row byte; pixel (2, 3) holds 0x0302.
  Image image(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.pixel(x, y) = static_cast<std::uint32_t>(y << 8 | x);
  return image;
}

TEST(ImageTest, CreateZeroFillsAndRefusesEmptySizes) {
  Image image(3, 2);
  ASSERT_FALSE(image.empty());
  EXPECT_EQ(image.pixel(2, 1), 0u);
  EXPECT_EQ(image.clipBox(), (Rect{0, 0, 3, 2}));
  // A refused size also drops the 3 x 2 pixels held before.
  EXPECT_FALSE(image.Create(0, 5));
  EXPECT_TRUE(image.empty());
  EXPECT_EQ(image.width(), 0);
  EXPECT_FALSE(image.Create(4, -1));
}

TEST(ImageTest, FillHonoursTheClipBoxAndClearsTheFourthByte) {
  Image image(4, 4);
  image.SetClipBox({1, 1, 10, 3});
  EXPECT_EQ(image.clipBox(), (Rect{1, 1, 4, 3}));
  image.Fill({0, 0, 4, 4}, 0xFF123456u);
  EXPECT_EQ(image.pixel(0, 0), 0u);
  EXPECT_EQ(image.pixel(1, 1), 0x00123456u);
  EXPECT_EQ(image.pixel(3, 2), 0x00123456u);
  EXPECT_EQ(image.pixel(3, 3), 0u);
  image.ResetClip();
  EXPECT_EQ(image.clipBox(), (Rect{0, 0, 4, 4}));
}

TEST(ImageTest, CopyClipsToSourceDestinationAndClipBox) {
  const Image source = Numbered(4, 4);
  struct Case {
    int dx, dy, w, h, sx, sy;
    Rect clip;
    Rect written;  // destination pixels that must change
  };
  // In the negative source case, column -1 does not exist: target column 0 keeps its colour and
  // column 1 takes source column 0, so the written area starts at x = 1.
  const Case cases[] = {
      {1, 1, 2, 2, 0, 0, {0, 0, 6, 6}, {1, 1, 3, 3}},    // plain
      {4, 4, 5, 5, 0, 0, {0, 0, 6, 6}, {4, 4, 6, 6}},    // past the destination
      {0, 0, 6, 6, 2, 3, {0, 0, 6, 6}, {0, 0, 2, 1}},    // past the source
      {-1, -1, 3, 3, 0, 0, {0, 0, 6, 6}, {0, 0, 2, 2}},  // negative destination
      {0, 0, 2, 2, -1, 0, {0, 0, 6, 6}, {1, 0, 2, 2}},   // negative source
      {0, 0, 4, 4, 0, 0, {2, 1, 3, 6}, {2, 1, 3, 4}},    // clip box
  };
  for (const Case& c : cases) {
    Image target(6, 6);
    target.Fill({0, 0, 6, 6}, 0xABCDEFu);
    target.SetClipBox(c.clip);
    target.Copy(source, c.dx, c.dy, c.w, c.h, c.sx, c.sy);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 6; ++x) {
        // The source is read only inside the written area, where the shifted coordinates lie
        // within its 4 x 4 pixels.
        const std::uint32_t expected =
            c.written.Contains({x, y}) ? source.pixel(x - c.dx + c.sx, y - c.dy + c.sy) : 0xABCDEFu;
        ASSERT_EQ(target.pixel(x, y), expected) << "case dx=" << c.dx << " sx=" << c.sx << " at " << x << "," << y;
      }
  }
}

TEST(ImageTest, CopyWithinOneImageOverlapping) {
  Image image = Numbered(4, 4);
  // Row 3 must get the old row 2; a plain top-down copy would carry row 0 all the way and leave
  // 0x0002 there.
  image.Copy(image, 0, 1, 4, 3, 0, 0);  // shift down by one row
  EXPECT_EQ(image.pixel(2, 0), 0x0002u);
  EXPECT_EQ(image.pixel(2, 1), 0x0002u);
  EXPECT_EQ(image.pixel(2, 3), 0x0202u);
}

TEST(ImageTest, StretchIsNearestNeighbour) {
  const Image source = Numbered(2, 2);
  Image target(4, 2);
  // Column x reads source column x * 2 / 4 rounded down: 0, 0, 1, 1.
  target.Stretch(source, 0, 0, 4, 2, 0, 0, 2, 2);
  EXPECT_EQ(target.pixel(0, 0), 0x0000u);
  EXPECT_EQ(target.pixel(1, 0), 0x0000u);
  EXPECT_EQ(target.pixel(2, 0), 0x0001u);
  EXPECT_EQ(target.pixel(3, 1), 0x0101u);

  Image small(2, 1);
  // Shrinking skips columns: x * 4 / 2 reads 0 and 2.
  small.Stretch(Numbered(4, 4), 0, 0, 2, 1, 0, 0, 4, 4);
  EXPECT_EQ(small.pixel(0, 0), 0x0000u);
  EXPECT_EQ(small.pixel(1, 0), 0x0002u);

  Image clipped(4, 2);
  clipped.SetClipBox({0, 0, 1, 2});
  clipped.Stretch(source, 0, 0, 4, 2, 0, 0, 2, 2);
  EXPECT_EQ(clipped.pixel(0, 1), 0x0100u);
  EXPECT_EQ(clipped.pixel(1, 1), 0u);
}

}  // namespace

}  // namespace updater
