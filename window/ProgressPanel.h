// The list part of the update window: the header, one row per pending
// download with its name, size, bar, percentage, state and speed, the row hit
// test and where the window's five buttons stand. It keeps no state: it draws
// and measures from the window's list state passed in.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/fetch/DownloadTask.h"
#include "engine/run/TaskList.h"
#include "engine/text/Language.h"
#include "ui/Font.h"
#include "ui/Geometry.h"
#include "ui/Image.h"

namespace updater {

// A row (a position in the task list) or a page number. 32 bits: a list may
// hold far more than 65,535 tasks.
using RowIndex = std::uint32_t;
// The row index that means "no row".
inline constexpr RowIndex NoRow = 0xFFFFFFFF;

// The skinned dialog's content margins and the measurements of the two list
// images: bitmap 213 (rowWidth = its width, rowHeight = a fifth of its
// height) and "DOWN_LOAD_SCALE" (barWidth = its width, barHeight = half its
// height).
struct ListMetrics {
  int marginLeft = 0;
  int marginTop = 0;
  int marginRight = 0;
  int marginBottom = 0;
  int rowWidth = 0;
  int rowHeight = 0;
  int barWidth = 0;
  int barHeight = 0;
};

// The window's list as the drawing and the hit test see it. Row indices are
// rows of `tasks` (the tasks not completed); the row at page position p is
// currentPage * rowsPerPage + p.
struct ListState {
  RowIndex currentPage = 0;
  RowIndex rowsPerPage = 0;
  RowIndex selectedRow = NoRow;
  RowIndex hoverRow = NoRow;
  const TaskList* tasks = nullptr;
  Language language = kDefaultLanguage;  // of the headers and the states
};

// Where the five buttons go (top-left corners, client coordinates).
struct ButtonPlaces {
  Point previousPage;
  Point nextPage;
  Point cancelAll;
  Point cancelUpdate;
  Point retry;
};

// Window thread only (the images are loaded on the calling thread; the tasks'
// figures are read as they stand).
namespace ProgressPanel {

// The content fill, RGB(244, 244, 246).
inline constexpr std::uint32_t kContentColour = 0xF4F4F6;

// Measures bitmap 213 and "DOWN_LOAD_SCALE" into `metrics` (margins kept); a
// missing image measures 0.
void MeasureImages(ListMetrics& metrics);

// The list's content drawn into `surface` (the window's off-screen image of
// width x height) with `font`, black text: the content fill, the header, a
// background for every page position (strip 4 selected, else 3 under the
// pointer, else 2 for even and 1 for odd positions), each task's name, size,
// bar, "<pct>% <state>" and, while downloading, its speed, then a one-pixel
// closing line under the page. The images are loaded for this paint only.
// The header's titles are bitmap 213's own in the default language; in
// another one its title cells are cleared with the header's gradient and the
// catalogue's titles drawn there, centred.
void DrawClient(Image& surface, const Font& font, int width, int height, const ListMetrics& metrics,
                const ListState& state);

// The percentage shown: 0 for size 0, else bytesDone * 100 / size (no
// overflow for any 64-bit figures; above 100 when more arrived than listed).
std::uint64_t Percent(std::uint64_t bytesDone, std::uint64_t size);
// "<size / 1000> KB", "<speed / 1000> KB/S", "<pct>% <state text>", each cut at
// 63 bytes.
std::string SizeText(std::uint64_t size);
std::string SpeedText(std::uint64_t speed);
std::string PercentText(std::uint64_t percent, DownloadState state, Language language = kDefaultLanguage);

// The index of the task row at client point (x, y) of a window `clientWidth`
// wide, or NoRow: the header, the edges x = L + 5 and width - R - 5, and the
// rows without a task are no row.
RowIndex HitTestRow(const ListMetrics& metrics, const ListState& state, int clientWidth, int x, int y);

// The rectangle of the row at page position `position`: x from L + 5 to
// clientWidth - R - 5, rowHeight high.
Rect RowRect(const ListMetrics& metrics, int clientWidth, int position);

// The client size for `rowsPerPage` rows: width L + rowWidth + R + 10, height
// T + (rowsPerPage + 1) * rowHeight + B + 10.
Point ClientSizeFor(const ListMetrics& metrics, int rowsPerPage);

// The buttons' places in a client area of width x height, with
// `pageButtonWidth` the width of the previous-page button and
// `textButtonWidth` that of the cancel-all button: the page buttons at the
// bottom left, 5 pixels apart; the three text buttons right-aligned, 10 apart.
ButtonPlaces PlaceButtons(const ListMetrics& metrics, int width, int height, int pageButtonWidth, int textButtonWidth);

}  // namespace ProgressPanel

}  // namespace updater
