#include "window/ProgressPanel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "skin/SkinBitmap.h"
#include "tests/support/DownloadOrders.h"

namespace updater {

namespace {

// The skinned dialog's margins with the shipped frame pieces.
ListMetrics ShippedMetrics() {
  ListMetrics metrics{.marginLeft = 6, .marginTop = 26, .marginRight = 6, .marginBottom = 37};
  ProgressPanel::MeasureImages(metrics);
  return metrics;
}

std::unique_ptr<DownloadTask> MakeTask(std::string name, std::uint64_t size, std::uint64_t done, DownloadState state,
                                       std::uint64_t speed = 0) {
  auto task = std::make_unique<DownloadTask>(NamedOrder(std::move(name)));
  task->progress().Store(TaskReport{state, size, done, speed});
  return task;
}

// Draws the list of `tasks` into a window image of the list's client size.
class PanelDrawing {
 public:
  explicit PanelDrawing(std::vector<std::unique_ptr<DownloadTask>> tasks, RowIndex rowsPerPage = 3)
      : metrics(ShippedMetrics()) {
    for (auto& task : tasks) tasks_.Append(std::move(task));
    state.rowsPerPage = rowsPerPage;
    // The state points at this object's own task list, so a copied or moved PanelDrawing would
    // still point at the list of the old one. Keep each panel where it was built.
    state.tasks = &tasks_;
  }

  // The result refers to the panel's own surface, which the next Draw creates anew. A test that
  // needs an earlier picture has to take it by value.
  const Image& Draw() {
    const Point size = ProgressPanel::ClientSizeFor(metrics, state.rowsPerPage);
    surface.Create(size.x, size.y);
    ProgressPanel::DrawClient(surface, font, size.x, size.y, metrics, state);
    return surface;
  }

  int x0() const { return metrics.marginLeft + 5; }
  // The added 1 skips the header, which is one row high: position 0 starts at 26 + 5 + 32 = 63 and
  // position 2 at 127. Passing rowsPerPage gives the closing line below the last row, 159 for
  // three rows.
  int RowTop(int position) const { return metrics.marginTop + 5 + (position + 1) * metrics.rowHeight; }

  // Which strip of bitmap 213 the background line `line` of the row at
  // `position` shows, over the list's whole width; -1 when none matches.
  int StripOf(int position, int line = 1) const {
    SkinBitmap rows;
    EXPECT_TRUE(rows.LoadFromResource(213));
    int found = -1;
    // The search goes on after a match, because a line that two strips have in common cannot tell
    // them apart. Such a line fails the test instead of quietly giving one of the two. The checks
    // are EXPECT because ASSERT cannot be used in a function that returns a value.
    for (int strip = 0; strip < 5; ++strip) {
      bool same = true;
      for (int x = 0; x < metrics.rowWidth && same; ++x) {
        same = surface.pixel(x0() + x, RowTop(position) + line) ==
               rows.surface().pixel(x, strip * metrics.rowHeight + line);
      }
      if (same) {
        EXPECT_EQ(found, -1) << "two strips share that line";
        found = strip;
      }
    }
    return found;
  }

  ListMetrics metrics;
  ListState state;
  Font font;
  Image surface;

 private:
  TaskList tasks_;
};

// A vector cannot be built from a braced list of unique_ptr, since the elements of such a list can
// only be copied; hence the push_back.
std::vector<std::unique_ptr<DownloadTask>> Tasks(std::unique_ptr<DownloadTask> task) {
  std::vector<std::unique_ptr<DownloadTask>> tasks;
  tasks.push_back(std::move(task));
  return tasks;
}

// The right and bottom edges are excluded, and the first differing pixel ends the comparison.
bool SameArea(const Image& a, const Image& b, const Rect& area) {
  for (int y = area.top; y < area.bottom; ++y)
    for (int x = area.left; x < area.right; ++x)
      if (a.pixel(x, y) != b.pixel(x, y)) return false;
  return true;
}

TEST(ProgressPanelTest, ImagesMeasureAsTheListExpects) {
  const ListMetrics metrics = ShippedMetrics();
  EXPECT_EQ(metrics.rowWidth, 474);
  EXPECT_EQ(metrics.rowHeight, 32);
  EXPECT_EQ(metrics.barWidth, 140);
  EXPECT_EQ(metrics.barHeight, 13);
  // Three rows give 496 x 201, six rows 496 x 297.
  EXPECT_EQ(ProgressPanel::ClientSizeFor(metrics, 3), (Point{496, 201}));
  // The width is the row plus both margins and 5 pixels on each side: 474 + 12 + 10 = 496. The
  // height counts the header as one more row: 7 * 32 + 26 + 37 + 10 = 297, and with three rows 4 *
  // 32 + 73 = 201.
  EXPECT_EQ(ProgressPanel::ClientSizeFor(metrics, 6), (Point{496, 297}));
}

TEST(ProgressPanelTest, RowBackgroundsFollowPositionHoverAndSelection) {
  std::vector<std::unique_ptr<DownloadTask>> tasks;
  for (int i = 0; i < 6; ++i) tasks.push_back(MakeTask("f" + std::to_string(i), 1000, 0, DownloadState::Waiting));
  PanelDrawing panel(std::move(tasks), 6);
  panel.state.hoverRow = 3;
  panel.state.selectedRow = 5;
  panel.Draw();
  // Even positions show strip 2 and odd ones strip 1. Strip 3 marks the hovered row and strip 4
  // the selected one, whatever their position.
  EXPECT_EQ(panel.StripOf(0), 2);
  EXPECT_EQ(panel.StripOf(1), 1);
  EXPECT_EQ(panel.StripOf(2), 2);
  EXPECT_EQ(panel.StripOf(3), 3);
  EXPECT_EQ(panel.StripOf(4), 2);
  EXPECT_EQ(panel.StripOf(5), 4);

  // The selection wins over the hover on the same row.
  panel.state.hoverRow = 5;
  panel.Draw();
  EXPECT_EQ(panel.StripOf(5), 4);
  // With the hover gone, row 3 is back to the strip of an odd position.
  EXPECT_EQ(panel.StripOf(3), 1);
}

TEST(ProgressPanelTest, PositionsWithoutATaskOnTheSecondPageShowOnlyTheirBackground) {
  std::vector<std::unique_ptr<DownloadTask>> tasks;
  for (int i = 0; i < 7; ++i) tasks.push_back(MakeTask("f" + std::to_string(i), 1000, 0, DownloadState::Waiting));
  PanelDrawing panel(std::move(tasks), 6);
  panel.state.currentPage = 1;
  panel.Draw();
  // Row 6 holds the one task of page 1; positions 1..5 are bare.
  EXPECT_EQ(panel.StripOf(0), 2);
  for (int position = 1; position < 6; ++position) {
    EXPECT_EQ(panel.StripOf(position, 15), position % 2 == 1 ? 1 : 2) << position;
  }
  EXPECT_EQ(panel.StripOf(0, 15), -1);  // text crosses the middle of the task's row
}

TEST(ProgressPanelTest, HeaderAndClosingLineComeFromTheHeaderStrip) {
  PanelDrawing panel(Tasks(MakeTask("a", 1000, 0, DownloadState::Waiting)));
  const Image& surface = panel.Draw();
  SkinBitmap rows;
  ASSERT_TRUE(rows.LoadFromResource(213));
  const int header = panel.metrics.marginTop + 5;
  const int closing = panel.RowTop(panel.state.rowsPerPage);
  for (int x = 0; x < panel.metrics.rowWidth; ++x) {
    ASSERT_EQ(surface.pixel(panel.x0() + x, header + 10), rows.surface().pixel(x, 10)) << x;
    ASSERT_EQ(surface.pixel(panel.x0() + x, closing), rows.surface().pixel(x, 0)) << x;
  }
  // Below the closing line the content fill shows.
  EXPECT_EQ(surface.pixel(panel.x0() + 10, closing + 1) & 0xFFFFFF, ProgressPanel::kContentColour);
  EXPECT_EQ(surface.pixel(panel.metrics.marginLeft, panel.metrics.marginTop) & 0xFFFFFF, ProgressPanel::kContentColour);
}

// Another language draws its own titles over the header: the title cells
// differ from the bitmap's, the separators and lines stay the bitmap's, and a
// repaint clipped to one row leaves the header exactly as the full paint did.
TEST(ProgressPanelTest, AnotherLanguageDrawsItsTitlesAndARowRepaintKeepsThem) {
  PanelDrawing panel(Tasks(MakeTask("a", 1000, 0, DownloadState::Waiting)));
  panel.state.language = Language::English;
  const Image english = panel.Draw();
  SkinBitmap rows;
  ASSERT_TRUE(rows.LoadFromResource(213));
  const int header = panel.metrics.marginTop + 5;
  int differing = 0;
  for (int y = 1; y < 26; ++y) {
    for (int x = 0; x < panel.metrics.rowWidth; ++x) {
      if (english.pixel(panel.x0() + x, header + y) != rows.surface().pixel(x, y)) ++differing;
    }
    for (int x : {0, 89, 90, 169, 170, 400, 401, panel.metrics.rowWidth - 1}) {
      EXPECT_EQ(english.pixel(panel.x0() + x, header + y), rows.surface().pixel(x, y)) << x << "," << y;
    }
  }
  EXPECT_GT(differing, 0) << "the bitmap's own titles were left";

  Image repainted = english;
  repainted.SetClipBox(ProgressPanel::RowRect(panel.metrics, english.width(), 0));
  ProgressPanel::DrawClient(repainted, panel.font, english.width(), english.height(), panel.metrics, panel.state);
  for (int y = 0; y < panel.metrics.rowHeight; ++y) {
    for (int x = 0; x < panel.metrics.rowWidth; ++x) {
      ASSERT_EQ(repainted.pixel(panel.x0() + x, header + y), english.pixel(panel.x0() + x, header + y))
          << x << "," << y;
    }
  }
}

TEST(ProgressPanelTest, BarFillsNinetyPercentForFortyFiveOfFiftyMillionBytes) {
  EXPECT_EQ(ProgressPanel::Percent(45'000'000, 50'000'000), 90u);
  EXPECT_EQ(ProgressPanel::PercentText(90, DownloadState::Downloading), "90% 正在下载");

  // The three tasks differ only in the bytes received, so the 90% bar can be put together from the
  // full and the empty one without knowing the bar's colours.
  PanelDrawing empty(Tasks(MakeTask("a", 50'000'000, 0, DownloadState::Downloading)));
  PanelDrawing full(Tasks(MakeTask("a", 50'000'000, 50'000'000, DownloadState::Downloading)));
  PanelDrawing ninety(Tasks(MakeTask("a", 50'000'000, 45'000'000, DownloadState::Downloading)));
  const Image& emptyImage = empty.Draw();
  const Image& fullImage = full.Draw();
  const Image& ninetyImage = ninety.Draw();

  const int barLeft = ninety.x0() + 168;
  const int barTop = ninety.RowTop(0) + 8;
  const int filled = 140 * 90 / 100;  // 126 pixels
  const int middle = barTop + 6;
  // Columns 0 to 125 have to come from the full bar and 126 to 139 from the empty one.
  for (int x = 0; x < 140; ++x) {
    const Image& expected = x < filled ? fullImage : emptyImage;
    ASSERT_EQ(ninetyImage.pixel(barLeft + x, middle), expected.pixel(barLeft + x, middle)) << x;
  }
  // The fill and the track really differ at the fill's edge.
  EXPECT_NE(fullImage.pixel(barLeft + filled - 1, middle), emptyImage.pixel(barLeft + filled - 1, middle));
  // This is the first column past the fill. If both bars looked alike here, a fill one pixel too
  // long would go unnoticed.
  EXPECT_NE(fullImage.pixel(barLeft + filled, middle), emptyImage.pixel(barLeft + filled, middle));
}

TEST(ProgressPanelTest, SpeedIsShownOnlyWhileDownloading) {
  PanelDrawing downloading(Tasks(MakeTask("a", 5000, 100, DownloadState::Downloading, 123'456)));
  // The task carries a speed although it is not downloading. Its speed cell must still match a
  // panel with no task, so the state decides and not the figure. The text itself counts 1000 bytes
  // to the KB and drops the rest: 123,456 gives 123.
  PanelDrawing sending(Tasks(MakeTask("a", 5000, 100, DownloadState::SendingRequest, 123'456)));
  PanelDrawing bare(std::vector<std::unique_ptr<DownloadTask>>{});
  const Image& downloadingImage = downloading.Draw();
  const Image& sendingImage = sending.Draw();
  const Image& bareImage = bare.Draw();

  const int top = downloading.RowTop(0);
  const Rect speedBox{downloading.x0() + 398, top, downloading.x0() + 483, top + 30};
  EXPECT_FALSE(SameArea(downloadingImage, bareImage, speedBox));
  EXPECT_TRUE(SameArea(sendingImage, bareImage, speedBox));
  EXPECT_EQ(ProgressPanel::SpeedText(123'456), "123 KB/S");
}

TEST(ProgressPanelTest, SizeZeroTaskShowsZeroKilobytesZeroPercentAndAnEmptyTrack) {
  // A size of zero gives 0 percent instead of a division by zero, even with bytes received.
  // Kilobytes are rounded down, so 1999 bytes read as 1 KB.
  EXPECT_EQ(ProgressPanel::Percent(5, 0), 0u);
  EXPECT_EQ(ProgressPanel::SizeText(0), "0 KB");
  EXPECT_EQ(ProgressPanel::SizeText(1999), "1 KB");

  PanelDrawing zero(Tasks(MakeTask("a", 0, 5, DownloadState::Waiting)));
  PanelDrawing untouched(Tasks(MakeTask("a", 1000, 0, DownloadState::Waiting)));
  const Image& zeroImage = zero.Draw();
  const Image& untouchedImage = untouched.Draw();
  const int top = zero.RowTop(0);
  // Bar, percentage and state read the same as a task with nothing received.
  EXPECT_TRUE(SameArea(zeroImage, untouchedImage, Rect{zero.x0() + 168, top + 8, zero.x0() + 398, top + 30}));
}

TEST(ProgressPanelTest, StateTextsAndFigures) {
  EXPECT_EQ(ProgressPanel::PercentText(0, DownloadState::Error), "0% 下载失败");
  EXPECT_EQ(ProgressPanel::PercentText(0, DownloadState::Failed), "0% 下载失败");
  EXPECT_EQ(ProgressPanel::PercentText(100, DownloadState::Cancelled), "100% 取消下载");
  // Figures beyond 32 bits neither overflow nor wrap.
  EXPECT_EQ(ProgressPanel::Percent(6'000'000'000ull, 12'000'000'000ull), 50u);
  // Multiplying this byte count by 100 would wrap in 64 bits, so a plain "done * 100 / size" would
  // not give 100 here.
  EXPECT_EQ(ProgressPanel::Percent(0xFFFF'FFFF'FFFF'FFFFull, 0xFFFF'FFFF'FFFF'FFFFull), 100u);
  EXPECT_EQ(ProgressPanel::SizeText(5'000'000'000ull), "5000000 KB");
}

TEST(ProgressPanelTest, HitTestFindsTaskRowsOnly) {
  const ListMetrics metrics = ShippedMetrics();
  TaskList tasks;
  for (int i = 0; i < 8; ++i) tasks.Append(MakeTask("f", 1, 0, DownloadState::Waiting));
  ListState state{.currentPage = 0, .rowsPerPage = 6, .tasks = &tasks};
  const int width = 496;
  // The header ends at y 63 (excluded), row p spans 63 + 32p .. 94 + 32p; the
  // list spans x 11..485, both edges excluded.
  struct Case {
    RowIndex page;
    int x;
    int y;
    RowIndex row;
  } cases[] = {
      {0, 12, 64, 0},      {0, 11, 64, NoRow}, {0, 484, 64, 0},      {0, 485, 64, NoRow}, {0, 200, 63, NoRow},
      {0, 200, 40, NoRow}, {0, 200, 94, 0},    {0, 200, 95, 1},      {0, 200, 254, 5},    {0, 200, 255, NoRow},
      {1, 200, 64, 6},     {1, 200, 126, 7},   {1, 200, 127, NoRow},
  };
  for (const Case& c : cases) {
    state.currentPage = c.page;
    EXPECT_EQ(ProgressPanel::HitTestRow(metrics, state, width, c.x, c.y), c.row)
        << "page " << c.page << " at " << c.x << "," << c.y;
  }
  const TaskList none;
  state = ListState{.currentPage = 0, .rowsPerPage = 3, .tasks = &none};
  EXPECT_EQ(ProgressPanel::HitTestRow(metrics, state, width, 200, 70), NoRow);
}

// Rows and pages are counted past 65,535 (a release of a hundred thousand files).
TEST(ProgressPanelTest, HitTestHoldsPastSixtyFiveThousandRows) {
  const ListMetrics metrics = ShippedMetrics();
  TaskList tasks;
  for (int i = 0; i < 70'000; ++i) tasks.Append(std::make_unique<DownloadTask>());
  // The division drops the rest and gives page 11,666, whose first row is 11,666 * 6 = 69,996.
  // Held in 16 bits that row would wrap to 4,460.
  const RowIndex page = 69'999 / 6;  // the last page: rows 69,996 .. 69,999
  ListState state{.currentPage = page, .rowsPerPage = 6, .tasks = &tasks};
  EXPECT_EQ(ProgressPanel::HitTestRow(metrics, state, 496, 200, 64), 69'996u);
  EXPECT_EQ(ProgressPanel::HitTestRow(metrics, state, 496, 200, 160), 69'999u);
  // y 191 is position 4, which would be row 70,000, one past the end.
  EXPECT_EQ(ProgressPanel::HitTestRow(metrics, state, 496, 200, 191), NoRow);
}

TEST(ProgressPanelTest, ButtonsStandWhereTheSkinPutsThem) {
  const ListMetrics metrics = ShippedMetrics();
  // The last two arguments are the widths of the page buttons and of the text buttons. They give
  // the steps between neighbours: 10 + 23 + 5 = 38 on the left, and 62 + 10 = 72 from one text
  // button to the next. The tops follow the height: 201 - 33 = 168 and 201 - 35 = 166.
  const ButtonPlaces places = ProgressPanel::PlaceButtons(metrics, 496, 201, 23, 62);
  EXPECT_EQ(places.previousPage, (Point{10, 168}));
  EXPECT_EQ(places.nextPage, (Point{38, 168}));
  EXPECT_EQ(places.retry, (Point{276, 166}));
  EXPECT_EQ(places.cancelUpdate, (Point{348, 166}));
  EXPECT_EQ(places.cancelAll, (Point{420, 166}));
  EXPECT_EQ(ProgressPanel::RowRect(metrics, 496, 2), (Rect{11, 127, 485, 159}));
}

}  // namespace

}  // namespace updater
