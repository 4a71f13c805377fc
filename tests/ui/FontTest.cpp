/*
 * Checks the skin font by measuring strings and by drawing them into small in-memory images whose
 * pixels are then examined. Most drawing tests start from a white image, draw black text and take
 * the bounding box of whatever is no longer white, so position, centring, ellipsis and clipping
 * become comparisons of rectangles. The expected numbers rest on a 12-pixel cell: 12 pixels for a
 * Chinese character and 6 for a Latin one.
 */
#include "ui/Font.h"

#include <gtest/gtest.h>

#include <string>

namespace updater {

namespace {

constexpr std::uint32_t kWhite = 0xFFFFFF;
constexpr std::uint32_t kBlack = 0x000000;
const std::string kStatus = "正在检测更新...";

// Bounding box of the pixels that are no longer white.
Rect InkBounds(const Image& image) {
  // Starts inside out, with left and top at the far edges and right and bottom at 0, so the first
  // ink pixel sets all four sides. Without ink it stays that way, counts as empty and becomes a
  // plain Rect{}.
  Rect bounds{image.width(), image.height(), 0, 0};
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixel(x, y) != kWhite) {
        bounds.left = std::min(bounds.left, x);
        bounds.top = std::min(bounds.top, y);
        // Right and bottom are exclusive, hence the + 1: a single ink pixel at x = 5 gives left 5
        // and right 6.
        bounds.right = std::max(bounds.right, x + 1);
        bounds.bottom = std::max(bounds.bottom, y + 1);
      }
  return bounds.IsEmpty() ? Rect{} : bounds;
}

Image WhiteImage(int width, int height) {
  Image image(width, height);
  image.Fill({0, 0, width, height}, kWhite);
  return image;
}

TEST(FontTest, SkinFaceIsAChineseSongFaceWithATwelvePixelCell) {
  const Font font;
  ASSERT_TRUE(font.valid());
  // AR PL UMing on Linux (and under wine, which takes the host's face); SimSun
  // on Windows.
  const bool uming = font.fileName().find("uming") != std::string::npos;
  const bool simsun = font.fileName().find("simsun") != std::string::npos;
  EXPECT_TRUE(uming || simsun) << font.fileName();
  EXPECT_NE(font.familyName().find(simsun ? "SimSun" : "UMing"), std::string::npos) << font.familyName();
  EXPECT_EQ(font.lineHeight(), 12);
  // Chinese characters are full width, Latin ones half width, as in the
  // classic 12-pixel Song face.
  EXPECT_EQ(font.TextWidth("中文"), 24);
  EXPECT_EQ(font.TextWidth("ab"), 12);
  EXPECT_EQ(font.TextWidth(""), 0);
}

TEST(FontTest, OneLineStaysInsideItsTwelvePixelCellAndIsCrisp) {
  const Font font;
  Image image = WhiteImage(200, 40);
  font.DrawText(image, "更新 Agjy|" + kStatus, {4, 10, 200, 40}, kBlack, TextFormat::SingleLine);
  const Rect ink = InkBounds(image);
  ASSERT_FALSE(ink.IsEmpty());
  EXPECT_GE(ink.top, 10);
  // The box starts at y = 10 and the cell is 12 high, so ink may reach row 21 and the exclusive
  // bottom 22.
  EXPECT_LE(ink.bottom, 22);
  EXPECT_GE(ink.left, 4);
  int black = 0, grey = 0;
  for (int y = ink.top; y < ink.bottom; ++y)
    for (int x = ink.left; x < ink.right; ++x) {
      if (image.pixel(x, y) == kBlack)
        ++black;
      else if (image.pixel(x, y) != kWhite)
        ++grey;
    }
  EXPECT_GT(black, 3 * grey) << "black text on white must be mostly solid pixels";
}

TEST(FontTest, CentringMovesTheTextByHalfTheSpareRoom) {
  const Font font;
  const Rect box{10, 5, 190, 45};
  const std::string text = "任务名";
  Image left = WhiteImage(200, 50);
  font.DrawText(left, text, box, kBlack, TextFormat::Left | TextFormat::SingleLine);
  Image centred = WhiteImage(200, 50);
  font.DrawText(centred, text, box, kBlack, TextFormat::Center | TextFormat::VCenter | TextFormat::SingleLine);
  const Rect a = InkBounds(left);
  const Rect b = InkBounds(centred);
  // The box is 180 x 40 and three Chinese characters take 36 pixels, so the centred text moves
  // right by (180 - 36) / 2 = 72 and down by (40 - 12) / 2 = 14. Comparing two drawings cancels
  // out the blank columns and rows inside the glyph cells.
  EXPECT_EQ(b.left - a.left, (box.width() - font.TextWidth(text)) / 2);
  EXPECT_EQ(b.top - a.top, (box.height() - font.lineHeight()) / 2);
  EXPECT_EQ(b.width(), a.width());
}

TEST(FontTest, EndEllipsisCutsWholeCharactersToFitTheBox) {
  const Font font;
  const std::string name = "一个很长很长的文件名称.dat";
  const std::string cut = font.Ellipsize(name, 84);
  // Must be an ASSERT: with a shorter result, size() - 3 below would wrap around and substr would
  // throw.
  ASSERT_GE(cut.size(), 3u);
  EXPECT_EQ(cut.substr(cut.size() - 3), "...");
  EXPECT_LE(font.TextWidth(cut), 84);
  EXPECT_EQ(name.compare(0, cut.size() - 3, cut, 0, cut.size() - 3), 0) << cut;
  // At 84 the dots take 18 pixels and leave 66, room for five characters: 78 in all. At 96 a sixth
  // fits and the width is 90. A cut that dropped more than it had to would stay at 84 or less.
  EXPECT_GT(font.TextWidth(font.Ellipsize(name, 84 + 12)), 84) << "longest prefix is kept";
  EXPECT_EQ(font.Ellipsize("short", 84), "short");

  Image image = WhiteImage(120, 40);
  // The box is 84 pixels wide, as in the measurements above. NoClip is set, so the ink can stay
  // inside only because the text was shortened, not because pixels were cut off.
  const Rect box{10, 0, 94, 30};
  font.DrawText(
      image, name, box, kBlack,
      TextFormat::Center | TextFormat::VCenter | TextFormat::SingleLine | TextFormat::EndEllipsis | TextFormat::NoClip);
  const Rect ink = InkBounds(image);
  ASSERT_FALSE(ink.IsEmpty());
  EXPECT_GE(ink.left, box.left);
  EXPECT_LE(ink.right, box.right);
}

TEST(FontTest, DrawingIsClippedToTheBoxAndTheClipBox) {
  const Font font;
  // Twelve characters of 12 pixels make 144, so from x = 20 the text runs far beyond the box's
  // right edge at 50.
  const std::string text = "全部取消全部取消全部取消";
  Image boxed = WhiteImage(200, 20);
  font.DrawText(boxed, text, {20, 0, 50, 20}, kBlack, TextFormat::SingleLine);
  EXPECT_LE(InkBounds(boxed).right, 50);

  Image unclipped = WhiteImage(200, 20);
  font.DrawText(unclipped, text, {20, 0, 50, 20}, kBlack, TextFormat::SingleLine | TextFormat::NoClip);
  EXPECT_GT(InkBounds(unclipped).right, 50);

  Image clipped = WhiteImage(200, 20);
  // Both DrawText and DrawTextAt start at (0, 0), outside this clip box, so the ink bounds check
  // that each of them respects it.
  clipped.SetClipBox({30, 4, 60, 20});
  font.DrawText(clipped, text, {0, 0, 200, 20}, kBlack, TextFormat::SingleLine);
  font.DrawTextAt(clipped, text, {0, 0}, kBlack);
  const Rect ink = InkBounds(clipped);
  ASSERT_FALSE(ink.IsEmpty());
  EXPECT_GE(ink.left, 30);
  EXPECT_GE(ink.top, 4);
  EXPECT_LE(ink.right, 60);
}

TEST(FontTest, ColourIsBlendedAndTheFourthByteCleared) {
  const Font font;
  Image image(40, 14);
  image.Fill({0, 0, 40, 14}, 0x204060);
  // Puts 0xFF in the top byte along row 6 only, so that solid glyph pixels in that row have
  // something to clear. Pixel (39, 0), compared at the end, is not in that row.
  for (int x = 0; x < 40; ++x) image.pixel(x, 6) |= 0xFF000000u;
  font.DrawText(image, "中", {0, 0, 40, 14}, 0xFF0000, TextFormat::SingleLine);
  bool red = false;
  for (int y = 0; y < 14; ++y)
    for (int x = 0; x < 40; ++x) {
      const std::uint32_t p = image.pixel(x, y);
      // Only fully covered pixels have exactly the text colour; blended edge pixels are passed
      // over.
      if ((p & 0xFFFFFF) == 0xFF0000) {
        red = true;
        EXPECT_EQ(p >> 24, 0u);
      }
    }
  EXPECT_TRUE(red);
  EXPECT_EQ(image.pixel(39, 0), 0x204060u) << "pixels without ink stay as they were";
}

TEST(FontTest, LinesWithoutSingleLineStackDownwards) {
  const Font font;
  Image image = WhiteImage(60, 40);
  // The return value is the height of the text: two lines of 12 pixels.
  EXPECT_EQ(font.DrawText(image, "上\n下", {0, 0, 60, 40}, kBlack, TextFormat::Left), 24);
  const Rect ink = InkBounds(image);
  EXPECT_GT(ink.bottom, 12);
  EXPECT_LE(ink.bottom, 24);
}

}  // namespace

}  // namespace updater
