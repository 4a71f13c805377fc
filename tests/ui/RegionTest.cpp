#include "ui/Region.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/RegionPicture.h"

namespace updater {

namespace {

// Rectangles must never overlap: every pixel is covered at most once.
void ExpectDisjoint(const Region& region) {
  const auto& rects = region.rects();
  for (std::size_t i = 0; i < rects.size(); ++i) {
    EXPECT_FALSE(rects[i].IsEmpty());
    for (std::size_t j = i + 1; j < rects.size(); ++j)
      EXPECT_TRUE(rects[i].Intersect(rects[j]).IsEmpty()) << i << " overlaps " << j;
  }
}

TEST(RegionTest, WindowShapeCutsOnePixelAtEachCorner) {
  // The window shape of a 10 x 8 client area: the rounded rectangle
  // (0,0)-(11,9) with a 5 x 5 corner ellipse covers exactly the client area
  // less its four corner pixels; the
  // last column and row of the given rectangle stay outside.
  const Region shape = Region::RoundRect(10 + 1, 8 + 1, 5, 5);
  EXPECT_EQ(Picture(shape, 12, 10),
            (std::vector<std::string>{".########...", "##########..", "##########..", "##########..", "##########..",
                                      "##########..", "##########..", ".########...", "............", "............"}));
  EXPECT_EQ(shape.Bounds(), (Rect{0, 0, 10, 8}));
  ExpectDisjoint(shape);
}

TEST(RegionTest, LargerCornerEllipseFollowsTheMidpointCurve) {
  const Region shape = Region::RoundRect(21, 21, 10, 10);
  const std::vector<std::string> picture = Picture(shape, 20, 20);
  // Insets of the first rows: 3, 2, 1, 0; mirrored at the bottom and on the right.
  EXPECT_EQ(picture[0], "...##############...");
  EXPECT_EQ(picture[1], "..################..");
  EXPECT_EQ(picture[2], ".##################.");
  EXPECT_EQ(picture[3], "####################");
  EXPECT_EQ(picture[16], "####################");
  EXPECT_EQ(picture[17], ".##################.");
  EXPECT_EQ(picture[18], "..################..");
  EXPECT_EQ(picture[19], "...##############...");
  ExpectDisjoint(shape);
}

TEST(RegionTest, TinyEllipseOrSizeGivesAPlainRectangle) {
  EXPECT_EQ(Picture(Region::RoundRect(4, 3, 1, 5), 4, 3), (std::vector<std::string>{"###.", "###.", "...."}));
  EXPECT_TRUE(Region::RoundRect(1, 1, 5, 5).IsEmpty());
  EXPECT_TRUE(Region::RoundRect(0, 9, 5, 5).IsEmpty());
}

TEST(RegionTest, UnionKeepsRectanglesDisjoint) {
  Region region(Rect{0, 0, 4, 4});
  region.Union(Rect{2, 2, 6, 6});
  region.Union(Rect{1, 1, 3, 3});  // already covered
  ExpectDisjoint(region);
  EXPECT_EQ(Picture(region, 7, 7),
            (std::vector<std::string>{"####...", "####...", "######.", "######.", "..####.", "..####.", "......."}));
  int area = 0;
  for (const Rect& r : region.rects()) area += r.width() * r.height();
  EXPECT_EQ(area, 16 + 16 - 4);
  EXPECT_EQ(region.Bounds(), (Rect{0, 0, 6, 6}));
}

TEST(RegionTest, RowsStackedByUnionStayCompact) {
  Region region;
  for (int y = 0; y < 50; ++y) region.Union(Rect{0, y, 30, y + 1});
  ASSERT_EQ(region.rects().size(), 1u);
  EXPECT_EQ(region.rects()[0], (Rect{0, 0, 30, 50}));
}

TEST(RegionTest, SubtractLeavesTheCornersOfAWindow) {
  // What the corner layer of a window shows: its full rectangle less its shape.
  Region corners(Rect{0, 0, 10, 8});
  corners.Subtract(Region::RoundRect(11, 9, 5, 5));
  ExpectDisjoint(corners);
  EXPECT_EQ(corners.rects().size(), 4u);
  for (Point p : {Point{0, 0}, Point{9, 0}, Point{0, 7}, Point{9, 7}}) EXPECT_TRUE(corners.Contains(p));
  EXPECT_FALSE(corners.Contains({1, 0}));
  EXPECT_FALSE(corners.Contains({5, 4}));

  Region hole(Rect{0, 0, 5, 5});
  hole.Subtract(Region(Rect{1, 1, 4, 4}));
  EXPECT_EQ(Picture(hole, 5, 5), (std::vector<std::string>{"#####", "#...#", "#...#", "#...#", "#####"}));
  hole.Subtract(hole);
  EXPECT_TRUE(hole.IsEmpty());
  EXPECT_EQ(hole.Bounds(), Rect{});
}

TEST(RegionTest, EmptyRectanglesAddNothing) {
  Region region(Rect{3, 3, 3, 9});
  EXPECT_TRUE(region.IsEmpty());
  region.Union(Rect{5, 5, 4, 9});
  EXPECT_TRUE(region.IsEmpty());
  EXPECT_FALSE(region.Contains({3, 3}));
}

}  // namespace

}  // namespace updater
