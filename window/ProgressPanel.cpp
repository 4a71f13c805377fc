#include "window/ProgressPanel.h"

#include <algorithm>
#include <cstdio>

#include "engine/task/StatusText.h"
#include "engine/text/TextCatalogue.h"
#include "skin/PngImage.h"
#include "skin/SkinBitmap.h"

namespace updater {

namespace {

constexpr int kListBitmap = 213;
constexpr const char* kBarImage = "DOWN_LOAD_SCALE";
constexpr std::uint32_t kTextColour = 0x000000;
constexpr std::uint32_t kHeaderTextColour = 0x1D3C62;
// The header's title cells (x from the list's left edge, both ends included)
// between the column separators, and the rows that hold the titles.
struct HeaderCell {
  int left;
  int right;
  TextId title;
};
// The two-pixel gaps (89-90, 169-170, 400-401) are the separators and stay untouched. The
// rightmost cell must stay last, because the bounds checks use kHeaderCells[3].right as the width
// the titles need.
constexpr HeaderCell kHeaderCells[] = {{1, 88, TextId::HeaderName},
                                       {91, 168, TextId::HeaderSize},
                                       {171, 399, TextId::HeaderProgress},
                                       {402, 472, TextId::HeaderSpeed}};
constexpr int kHeaderTitleTop = 1;
constexpr int kHeaderTitleBottom = 25;
// A column of the header with no title ink: the gradient alone.
constexpr int kHeaderPlainColumn = 2;
constexpr unsigned kCellFormat =
    TextFormat::Center | TextFormat::VCenter | TextFormat::SingleLine | TextFormat::EndEllipsis;

// The values are the strips' places in the bitmap from the top, so strip * rowHeight is the source
// y: with rows 30 high the selected strip starts at 120.
enum Strip { kHeaderStrip = 0, kOddStrip = 1, kEvenStrip = 2, kHoverStrip = 3, kSelectedStrip = 4 };

// The numbers are formatted into 64-byte buffers like the window always did:
// longer results are cut at 63 bytes.
template <typename... Arguments>
std::string Format(const char* pattern, Arguments... arguments) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, pattern, arguments...);
  return buffer;
}

int ListLeft(const ListMetrics& metrics) { return metrics.marginLeft + 5; }
int HeaderTop(const ListMetrics& metrics) { return metrics.marginTop + 5; }
int RowTop(const ListMetrics& metrics, int position) { return HeaderTop(metrics) + (position + 1) * metrics.rowHeight; }

// Selection wins over hover when both fall on the same row. The stripes follow the page position,
// not the row index, so each page starts with the even strip.
int RowStrip(const ListState& state, int position, std::size_t row) {
  if (row == state.selectedRow) return kSelectedStrip;
  if (row == state.hoverRow) return kHoverStrip;
  return position % 2 == 1 ? kOddStrip : kEvenStrip;
}

// The titles of `language` over the header drawn at (x0, y).
void DrawHeaderTitles(Image& surface, const Font& font, int x0, int y, Language language) {
  // The cell ends are inclusive, so the surface must be at least x0 + 473 wide. The check comes
  // before the direct pixel access below.
  if (x0 < 0 || y < 0 || x0 + kHeaderCells[3].right >= surface.width() || y + kHeaderTitleBottom >= surface.height()) {
    return;
  }
  // Only inside the clip box, as every other drawing: a repaint of one row
  // leaves the header as it is.
  const Rect clip = surface.clipBox();
  for (const HeaderCell& cell : kHeaderCells) {
    for (int row = kHeaderTitleTop; row <= kHeaderTitleBottom; ++row) {
      // Sampled anew for each pixel row, because the gradient changes from top to bottom. It is a
      // copy, and column 2 lies in the first cell, so clearing that cell writes the same value
      // back there.
      const auto plain = surface.pixel(x0 + kHeaderPlainColumn, y + row);
      for (int x = cell.left; x <= cell.right; ++x) {
        if (clip.Contains({x0 + x, y + row})) surface.pixel(x0 + x, y + row) = plain;
      }
    }
    // The + 1 turns the inclusive cell ends into the exclusive right and bottom of a Rect.
    font.DrawText(surface, CatalogueText(language, cell.title),
                  Rect{x0 + cell.left, y + kHeaderTitleTop, x0 + cell.right + 1, y + kHeaderTitleBottom + 1},
                  kHeaderTextColour, kCellFormat);
  }
}

void DrawRow(Image& surface, const Font& font, const ListMetrics& metrics, const PngImage& bar, int x0, int y,
             const DownloadTask& task, Language language) {
  const DownloadState state = task.progress().state();
  const std::uint64_t size = task.progress().size();
  const std::uint64_t done = task.progress().bytesDone();

  font.DrawText(surface, task.name(), Rect{x0, y, x0 + 84, y + 30}, kTextColour, kCellFormat);
  font.DrawText(surface, ProgressPanel::SizeText(size), Rect{x0 + 84, y, x0 + 164, y + 30}, kTextColour, kCellFormat);
  if (state == DownloadState::Downloading) {
    font.DrawText(surface, ProgressPanel::SpeedText(task.progress().speed()), Rect{x0 + 398, y, x0 + 483, y + 30},
                  kTextColour, kCellFormat);
  }

  const std::uint64_t percent = ProgressPanel::Percent(done, size);
  font.DrawTextAt(surface, ProgressPanel::PercentText(percent, state, language), Point{x0 + 315, y + 8}, kTextColour);

  bar.DrawPart(surface, x0 + 168, y + 8, metrics.barWidth, metrics.barHeight, 0, 0);
  // More received than listed would reach past the bar image: the fill stops
  // at the full bar.
  const std::uint64_t fill = static_cast<std::uint64_t>(metrics.barWidth) * std::min<std::uint64_t>(percent, 100) / 100;
  if (fill > 0) {
    bar.DrawPart(surface, x0 + 168, y + 8, static_cast<int>(fill), metrics.barHeight, 0, metrics.barHeight);
  }
}

}  // namespace

namespace ProgressPanel {

// The row bitmap stacks five strips and the bar image two, so a height of 150 gives rows of 30.
// The divisions drop any remainder.
void MeasureImages(ListMetrics& metrics) {
  SkinBitmap rows;
  rows.LoadFromResource(kListBitmap);
  metrics.rowWidth = rows.GetWidth();
  metrics.rowHeight = rows.GetHeight() / 5;
  PngImage bar;
  bar.LoadFromResource(kBarImage);
  metrics.barWidth = bar.GetWidth();
  metrics.barHeight = bar.GetHeight() / 2;
}

std::uint64_t Percent(std::uint64_t bytesDone, std::uint64_t size) {
  if (size == 0) return 0;
  // The 128-bit product keeps bytesDone * 100 from wrapping. The division rounds down, so 1,999 of
  // 2,000 bytes gives 99, and 100 appears only once everything has arrived.
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(bytesDone) * 100 / size);
}

std::string SizeText(std::uint64_t size) { return Format("%llu KB", static_cast<unsigned long long>(size / 1000)); }

std::string SpeedText(std::uint64_t speed) {
  return Format("%llu KB/S", static_cast<unsigned long long>(speed / 1000));
}

std::string PercentText(std::uint64_t percent, DownloadState state, Language language) {
  // A named string keeps the text alive and terminated while Format reads it through %s.
  const std::string status(StatusText(state, language));
  return Format("%llu%% %s", static_cast<unsigned long long>(percent), status.c_str());
}

void DrawClient(Image& surface, const Font& font, int width, int height, const ListMetrics& metrics,
                const ListState& state) {
  SkinBitmap rows;
  rows.LoadFromResource(kListBitmap);
  PngImage bar;
  bar.LoadFromResource(kBarImage);

  surface.Fill(Rect{metrics.marginLeft, metrics.marginTop, width - metrics.marginRight, height - metrics.marginBottom},
               kContentColour);

  const int x0 = ListLeft(metrics);
  rows.BitBlt(surface, x0, HeaderTop(metrics), metrics.rowWidth, metrics.rowHeight, 0,
              kHeaderStrip * metrics.rowHeight);
  // The title cells have fixed coordinates, so a row bitmap of 472 pixels or less, including a
  // missing one that measures 0, gets no drawn titles.
  if (state.language != kDefaultLanguage && metrics.rowWidth > kHeaderCells[3].right) {
    DrawHeaderTitles(surface, font, x0, HeaderTop(metrics), state.language);
  }

  const std::size_t taskCount = state.tasks != nullptr ? state.tasks->size() : 0;
  for (int position = 0; position < static_cast<int>(state.rowsPerPage); ++position) {
    // With six rows a page, position 1 of page 2 is row 2 * 6 + 1 = 13. Positions past the last
    // task still get their strip, but no figures.
    const std::size_t row = static_cast<std::size_t>(state.currentPage) * state.rowsPerPage + position;
    const int y = RowTop(metrics, position);
    rows.BitBlt(surface, x0, y, metrics.rowWidth, metrics.rowHeight, 0,
                RowStrip(state, position, row) * metrics.rowHeight);
    if (row < taskCount) DrawRow(surface, font, metrics, bar, x0, y, *(*state.tasks)[row], state.language);
  }

  // The closing line under the page: the top pixel row of the header strip.
  rows.BitBlt(surface, x0, RowTop(metrics, state.rowsPerPage), metrics.rowWidth, 1, 0, 0);
}

RowIndex HitTestRow(const ListMetrics& metrics, const ListState& state, int clientWidth, int x, int y) {
  const std::size_t taskCount = state.tasks != nullptr ? state.tasks->size() : 0;
  const std::size_t first = static_cast<std::size_t>(state.currentPage) * state.rowsPerPage;
  if (metrics.rowHeight <= 0 || first >= taskCount) return NoRow;
  // The 6 matches the upper limit that UpdateDialog::Relayout sets for rowsPerPage, and the two
  // must change together. With fewer rows a page the list fits on one page, so taskCount is the
  // tighter bound.
  const int shown = static_cast<int>(std::min<std::size_t>(taskCount - first, 6));
  if (x <= ListLeft(metrics) || x >= clientWidth - metrics.marginRight - 5) return NoRow;
  // The strict comparison gives the first row's top pixel line to the header: with the header at
  // 35 and rows of 30, y = 65 is no row and y = 66 is the first.
  if (y <= HeaderTop(metrics) + metrics.rowHeight || y >= HeaderTop(metrics) + (shown + 1) * metrics.rowHeight) {
    return NoRow;
  }
  // With the same figures and first = 6, y = 130 gives 6 + 65 / 30 = row 8.
  return static_cast<RowIndex>(first + (y - HeaderTop(metrics) - metrics.rowHeight) / metrics.rowHeight);
}

// For a client width from ClientSizeFor this comes out exactly rowWidth wide.
Rect RowRect(const ListMetrics& metrics, int clientWidth, int position) {
  const int top = RowTop(metrics, position);
  return Rect{ListLeft(metrics), top, clientWidth - metrics.marginRight - 5, top + metrics.rowHeight};
}

Point ClientSizeFor(const ListMetrics& metrics, int rowsPerPage) {
  // The 10 is the 5-pixel inset on both sides, and the extra row is the header. The closing line
  // under the page falls into the lower inset.
  return Point{metrics.marginLeft + metrics.rowWidth + metrics.marginRight + 10,
               metrics.marginTop + (rowsPerPage + 1) * metrics.rowHeight + metrics.marginBottom + 10};
}

ButtonPlaces PlaceButtons(const ListMetrics& metrics, int width, int height, int pageButtonWidth, int textButtonWidth) {
  const int right = width - metrics.marginRight;
  ButtonPlaces places;
  places.previousPage = {10, height - 33};
  places.nextPage = {pageButtonWidth + 15, height - 33};
  places.cancelAll = {right - textButtonWidth - 8, height - 35};
  places.cancelUpdate = {right - 2 * textButtonWidth - 18, height - 35};
  places.retry = {right - 3 * textButtonWidth - 28, height - 35};
  return places;
}

}  // namespace ProgressPanel

}  // namespace updater
