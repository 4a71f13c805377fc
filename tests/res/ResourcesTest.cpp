// The embedded resources: every one the program asks for is there with the format, size and
// cell layout its users cut it by, the pieces that are drawn over each other agree on their
// colours, and nothing else is found.
#include "res/Resources.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <utility>

#include "tests/res/DecodedImage.h"

namespace updater {

namespace {

struct Expected {
  ResourceKind kind;
  int id;
  std::string_view name;
  int width;
  int height;
};

constexpr std::array<Expected, 21> kExpected{{
    {ResourceKind::Bitmap, 129, "", 85, 17},  // caption close
    {ResourceKind::Bitmap, 130, "", 85, 17},  // caption minimise
    {ResourceKind::Bitmap, 131, "", 85, 17},  // caption maximise
    {ResourceKind::Bitmap, 132, "", 85, 17},  // caption restore
    {ResourceKind::Bitmap, 213, "", 474, 163},
    {ResourceKind::Bitmap, 215, "", 115, 24},
    {ResourceKind::Bitmap, 216, "", 115, 24},
    {ResourceKind::Bitmap, 217, "", 310, 28},
    {ResourceKind::Png, 0, "SKIN_WND_TL", 6, 26},
    {ResourceKind::Png, 0, "SKIN_WND_TM", 6, 26},
    {ResourceKind::Png, 0, "SKIN_WND_TR", 6, 26},
    {ResourceKind::Png, 0, "SKIN_WND_ML", 6, 26},
    {ResourceKind::Png, 0, "SKIN_WND_MR", 6, 26},
    {ResourceKind::Png, 0, "SKIN_WND_BL", 6, 37},
    {ResourceKind::Png, 0, "SKIN_WND_BM", 6, 37},
    {ResourceKind::Png, 0, "SKIN_WND_BR", 6, 37},
    {ResourceKind::Png, 0, "SKIN_WND_LOGO", 16, 16},
    {ResourceKind::Png, 0, "PNG_LOAD", 200, 50},
    {ResourceKind::Png, 0, "DOWN_LOAD_SCALE", 140, 26},
    {ResourceKind::Cursor, 130, "", 32, 32},
    {ResourceKind::Icon, 128, "", 48, 48},
}};

std::string Label(const Expected& expected) {
  return expected.name.empty() ? "#" + std::to_string(expected.id) : std::string(expected.name);
}

DecodedImage Load(const Expected& expected) {
  const ResourceData data =
      expected.name.empty() ? FindResource(expected.kind, expected.id) : FindResource(expected.kind, expected.name);
  std::optional<DecodedImage> image = expected.kind == ResourceKind::Bitmap ? DecodeBmp(data) : DecodePng(data);
  if (!image) {
    ADD_FAILURE() << Label(expected) << " is missing or does not decode";
    return {};
  }
  return *image;
}

DecodedImage Bitmap(int id) { return Load({ResourceKind::Bitmap, id, "", 0, 0}); }
DecodedImage Png(std::string_view name) { return Load({ResourceKind::Png, 0, name, 0, 0}); }

TEST(ResourcesTest, EveryResourceIsFoundInItsFormatAndSize) {
  for (const Expected& expected : kExpected) {
    SCOPED_TRACE(Label(expected));
    const DecodedImage image = Load(expected);
    EXPECT_EQ(image.width, expected.width);
    EXPECT_EQ(image.height, expected.height);
  }
}

TEST(ResourcesTest, TheTableHoldsNothingElse) {
  std::set<std::pair<int, std::string>> wanted;
  for (const Expected& expected : kExpected)
    wanted.insert({static_cast<int>(expected.kind) * 1000 + expected.id, std::string(expected.name)});
  std::set<std::pair<int, std::string>> present;
  for (const ResourceEntry& entry : AllResources()) {
    EXPECT_TRUE(present.insert({static_cast<int>(entry.kind) * 1000 + entry.id, std::string(entry.name)}).second)
        << "listed twice: " << entry.id << " " << entry.name;
    EXPECT_GT(entry.data.size, 0u);
  }
  EXPECT_EQ(present, wanted);
}

TEST(ResourcesTest, LookupsMatchKindAndKeyExactly) {
  const std::array<std::pair<ResourceKind, int>, 7> missingIds{{
      {ResourceKind::Bitmap, 128},
      {ResourceKind::Bitmap, 0},
      {ResourceKind::Bitmap, -129},
      {ResourceKind::Png, 129},
      {ResourceKind::Cursor, 129},
      {ResourceKind::Icon, 130},
      {ResourceKind::Cursor, 128},
  }};
  for (const auto& [kind, id] : missingIds)
    EXPECT_FALSE(FindResource(kind, id).found()) << static_cast<int>(kind) << " #" << id;
  const std::array<std::pair<ResourceKind, std::string_view>, 6> missingNames{{
      {ResourceKind::Png, "skin_wnd_tl"},
      {ResourceKind::Png, "SKIN_WND_TL "},
      {ResourceKind::Png, "SKIN_WND"},
      {ResourceKind::Png, ""},
      {ResourceKind::Bitmap, "SKIN_WND_TL"},
      {ResourceKind::Png, "129"},
  }};
  for (const auto& [kind, name] : missingNames)
    EXPECT_FALSE(FindResource(kind, name).found()) << static_cast<int>(kind) << " '" << name << "'";
}

TEST(ResourcesTest, TheCursorPointsWithTheTipOfItsFinger) {
  const std::optional<HotSpot> hotSpot = CursorHotSpot(130);
  ASSERT_TRUE(hotSpot.has_value());
  EXPECT_EQ(hotSpot->x, 5);
  EXPECT_EQ(hotSpot->y, 1);
  EXPECT_FALSE(CursorHotSpot(131).has_value());
  EXPECT_FALSE(CursorHotSpot(128).has_value());

  // The hot spot is on the white fingertip, with the outline just above it and nothing
  // further up.
  const DecodedImage cursor = Load(kExpected[19]);
  ASSERT_EQ(cursor.width, 32);
  EXPECT_EQ(cursor.At(5, 1).alpha, 255);
  EXPECT_GT(cursor.At(5, 1).Luminance(), 200);
  EXPECT_EQ(cursor.At(5, 0).alpha, 255);
  EXPECT_LT(cursor.At(5, 0).Luminance(), 60);
  EXPECT_EQ(cursor.At(0, 0).alpha, 0);
  EXPECT_EQ(cursor.At(31, 31).alpha, 0);
}

TEST(ResourcesTest, FramePiecesAreOpaqueButForThreeCornerPixelsAtTheTop) {
  struct Piece {
    std::string_view name;
    std::set<std::pair<int, int>> transparent;
  };
  const std::array<Piece, 8> pieces{{
      {"SKIN_WND_TL", {{0, 0}, {1, 0}, {0, 1}}},
      {"SKIN_WND_TM", {}},
      {"SKIN_WND_TR", {{5, 0}, {4, 0}, {5, 1}}},
      {"SKIN_WND_ML", {}},
      {"SKIN_WND_MR", {}},
      {"SKIN_WND_BL", {}},
      {"SKIN_WND_BM", {}},
      {"SKIN_WND_BR", {}},
  }};
  for (const Piece& piece : pieces) {
    SCOPED_TRACE(std::string(piece.name));
    const DecodedImage image = Png(piece.name);
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x)
        EXPECT_EQ(image.At(x, y).alpha, piece.transparent.contains({x, y}) ? 0 : 255) << "at " << x << "," << y;
  }
}

// The middle pieces are tiled along the edges: a tile must look the same wherever it is cut.
TEST(ResourcesTest, TiledFramePiecesRepeatWithoutSeams) {
  for (std::string_view name : {"SKIN_WND_TM", "SKIN_WND_BM"}) {
    const DecodedImage image = Png(name);
    for (int y = 0; y < image.height; ++y)
      for (int x = 1; x < image.width; ++x)
        EXPECT_EQ(image.At(x, y), image.At(0, y)) << name << " at " << x << "," << y;
  }
  for (std::string_view name : {"SKIN_WND_ML", "SKIN_WND_MR"}) {
    const DecodedImage image = Png(name);
    for (int y = 1; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x)
        EXPECT_EQ(image.At(x, y), image.At(x, 0)) << name << " at " << x << "," << y;
  }
}

// Strips are five cells side by side. The caption buttons leave cell 3 unused, the push buttons
// cell 2; the unused cell repeats the hover cell.
TEST(ResourcesTest, UnusedStripCellsRepeatTheHoverCell) {
  struct Strip {
    int id;
    int unused;
    int hover;
  };
  for (const Strip strip : {Strip{129, 3, 2}, Strip{130, 3, 2}, Strip{131, 3, 2}, Strip{132, 3, 2}, Strip{215, 2, 3},
                            Strip{216, 2, 3}, Strip{217, 2, 3}}) {
    const DecodedImage image = Bitmap(strip.id);
    const int cell = image.width / 5;
    ASSERT_EQ(cell * 5, image.width) << strip.id;
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < cell; ++x)
        ASSERT_EQ(image.At(strip.unused * cell + x, y), image.At(strip.hover * cell + x, y))
            << strip.id << " at " << x << "," << y;
    // Every used cell differs from the others: normal, pressed, hover, disabled.
    for (int a : {0, 1, strip.hover, 4})
      for (int b : {0, 1, strip.hover, 4}) {
        if (a >= b) continue;
        bool differ = false;
        for (int y = 0; y < image.height && !differ; ++y)
          for (int x = 0; x < cell && !differ; ++x) differ = !(image.At(a * cell + x, y) == image.At(b * cell + x, y));
        EXPECT_TRUE(differ) << strip.id << ": cells " << a << " and " << b << " are the same";
      }
  }
}

// Bitmaps are copied without transparency: a caption button stands on the caption band at rows
// 5-21, a text button on the bottom band at rows 2-29 and a page button at rows 4-27, so the
// corners of every cell must carry those band rows.
TEST(ResourcesTest, ButtonCellsBlendIntoTheBandTheyStandOn) {
  struct Placement {
    int id;
    std::string_view band;
    int bandRow;
  };
  const DecodedImage caption = Png("SKIN_WND_TM");
  const DecodedImage bottom = Png("SKIN_WND_BM");
  for (const Placement placement :
       {Placement{129, "SKIN_WND_TM", 5}, Placement{130, "SKIN_WND_TM", 5}, Placement{131, "SKIN_WND_TM", 5},
        Placement{132, "SKIN_WND_TM", 5}, Placement{215, "SKIN_WND_BM", 4}, Placement{216, "SKIN_WND_BM", 4},
        Placement{217, "SKIN_WND_BM", 2}}) {
    const DecodedImage& band = placement.band == "SKIN_WND_TM" ? caption : bottom;
    const DecodedImage strip = Bitmap(placement.id);
    const int cell = strip.width / 5;
    const int last = strip.height - 1;
    for (int k = 0; k < 5; ++k)
      for (auto [x, y] : {std::pair{0, 0}, {cell - 1, 0}, {0, last}, {cell - 1, last}}) {
        const Rgba want = band.At(0, placement.bandRow + y);
        const Rgba got = strip.At(k * cell + x, y);
        EXPECT_EQ(got, want) << placement.id << " cell " << k << " at " << x << "," << y << ": " << Describe(got)
                             << " on " << Describe(want);
      }
  }
}

TEST(ResourcesTest, ListBackgroundHasItsHeaderAndRowBands) {
  const DecodedImage list = Bitmap(213);
  ASSERT_EQ(list.width, 474);
  ASSERT_EQ(list.height, 163);

  // Header: rows 0 and 26 are lines darker than the gradient between them; the separators at
  // x 0, 89, 169, 400 and 473 are darker than the gradient beside them.
  for (int x = 0; x < list.width; ++x) {
    EXPECT_EQ(list.At(x, 0), list.At(x, 26)) << x;
    EXPECT_LT(list.At(x, 0).Luminance(), list.At(5, 13).Luminance()) << x;
  }
  for (int x : {0, 89, 169, 400, 473})
    for (int y = 1; y < 26; ++y) EXPECT_LT(list.At(x, y).Luminance() + 10, list.At(5, y).Luminance()) << x << "," << y;

  // The titles: dark text centred over each column, and no text anywhere else.
  const std::array<std::pair<int, int>, 4> columns{{{0, 88}, {90, 168}, {170, 399}, {401, 472}}};
  auto isText = [&](int x, int y) { return list.At(x, y).Luminance() < 110; };
  for (const auto& [left, right] : columns) {
    int first = -1;
    int last = -1;
    for (int x = left; x <= right; ++x)
      for (int y = 1; y < 26; ++y)
        if (isText(x, y)) {
          if (first < 0) first = x;
          last = x;
        }
    ASSERT_GE(first, 0) << "no title over " << left << "-" << right;
    EXPECT_LE(std::abs((first + last) - (left + right)), 3)
        << "title over " << left << "-" << right << " spans " << first << "-" << last;
  }
  for (int x : {0, 89, 169, 400, 473})
    for (int y = 1; y < 26; ++y) EXPECT_FALSE(isText(x, y)) << x << "," << y;

  // Row bands, inside the list's edge lines: white (27-60), light blue (61-94), a light-blue
  // gradient growing deeper (95-128), a deeper blue gradient (129-162).
  auto row = [&](int y) { return list.At(237, y); };
  for (int y = 27; y <= 60; ++y) EXPECT_EQ(row(y), (Rgba{255, 255, 255, 255})) << y;
  for (int y = 61; y <= 94; ++y) {
    EXPECT_EQ(row(y), row(61)) << y;
    EXPECT_GT(row(y).blue, row(y).red) << y;
  }
  EXPECT_LT(row(61).Luminance(), 255);
  for (int y = 96; y <= 128; ++y) EXPECT_LE(row(y).Luminance(), row(y - 1).Luminance()) << y;
  EXPECT_LT(row(128).Luminance(), row(95).Luminance());
  for (int y = 129; y <= 162; ++y) {
    EXPECT_LT(row(y).Luminance(), row(100).Luminance()) << y;
    EXPECT_GT(row(y).blue, row(y).red) << y;
  }
  for (int x = 1; x < 473; ++x)
    for (int y = 27; y < 163; ++y) ASSERT_EQ(list.At(x, y), row(y)) << "bands are even: " << x << "," << y;
}

TEST(ResourcesTest, ProgressBarHasTheTrackOverTheFilledBar) {
  const DecodedImage bar = Png("DOWN_LOAD_SCALE");
  ASSERT_EQ(bar.height, 26);
  for (int x = 3; x < 137; ++x) {
    // The same border round both halves.
    EXPECT_EQ(bar.At(x, 0), bar.At(x, 13)) << x;
    EXPECT_EQ(bar.At(x, 12), bar.At(x, 25)) << x;
    // The track is lighter than the bar; both are even along their length, so a bar cut at
    // any width looks the same.
    for (int y = 1; y < 12; ++y) {
      EXPECT_GT(bar.At(x, y).Luminance(), bar.At(x, 13 + y).Luminance()) << x << "," << y;
      EXPECT_EQ(bar.At(x, y), bar.At(70, y));
      EXPECT_EQ(bar.At(x, 13 + y), bar.At(70, 13 + y));
      EXPECT_EQ(bar.At(x, y).alpha, 255);
    }
  }
  EXPECT_LT(bar.At(0, 0).alpha, 64) << "rounded corners";
  EXPECT_LT(bar.At(0, 13).alpha, 64) << "rounded corners";
}

TEST(ResourcesTest, LoadingPanelIsALightFieldInADarkerBorder) {
  const DecodedImage panel = Png("PNG_LOAD");
  ASSERT_EQ(panel.width, 200);
  const Rgba border = panel.At(0, 0);
  double darkestInside = 255;
  for (int y = 0; y < panel.height; ++y)
    for (int x = 0; x < panel.width; ++x) {
      const Rgba pixel = panel.At(x, y);
      EXPECT_EQ(pixel.alpha, 255);
      if (x == 0 || y == 0 || x == panel.width - 1 || y == panel.height - 1)
        EXPECT_EQ(pixel, border) << x << "," << y;
      else
        darkestInside = std::min(darkestInside, pixel.Luminance());
    }
  EXPECT_LT(border.Luminance() + 30, darkestInside);
  EXPECT_GT(panel.At(100, 25).blue, panel.At(100, 25).red) << "light blue";
}

TEST(ResourcesTest, LogoAndIconAreRoundEmblemsWithAlpha) {
  for (const DecodedImage& image : {Png("SKIN_WND_LOGO"), Load(kExpected[20])}) {
    SCOPED_TRACE(image.width);
    const int last = image.width - 1;
    for (auto [x, y] : {std::pair{0, 0}, {last, 0}, {0, last}, {last, last}}) EXPECT_EQ(image.At(x, y).alpha, 0);
    EXPECT_EQ(image.At(image.width / 2, image.height / 2).alpha, 255);
    bool partial = false;
    for (const Rgba& pixel : image.pixels) partial = partial || (pixel.alpha > 0 && pixel.alpha < 255);
    EXPECT_TRUE(partial) << "a smooth edge";
  }
}

// Magenta is the skin's transparent colour; the artwork must not use it by accident.
TEST(ResourcesTest, NoImageContainsTheTransparentColour) {
  for (const Expected& expected : kExpected) {
    const DecodedImage image = Load(expected);
    for (const Rgba& pixel : image.pixels)
      ASSERT_FALSE(pixel.alpha > 0 && pixel.red == 255 && pixel.green == 0 && pixel.blue == 255) << Label(expected);
  }
}

}  // namespace

}  // namespace updater
