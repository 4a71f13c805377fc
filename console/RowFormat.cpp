/*
 * Turns a download's figures into one console line, either plain or in fixed columns. Both forms
 * share the percentage and number formatting. The live form also measures text in display columns
 * rather than bytes: UTF-8 is decoded one character at a time, each character is given one or two
 * columns, and cutting and padding build on that count. Nothing is kept between calls.
 */
#include "console/RowFormat.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "engine/fetch/DownloadTask.h"
#include "engine/task/StatusText.h"
#include "engine/text/VisibleText.h"

namespace updater {

namespace {

constexpr std::size_t kNameColumns = 24;
constexpr std::size_t kBarCells = 20;

// Decodes one UTF-8 character at `at`; returns its length in bytes (1 for a
// stray byte, which then counts as one column).
std::size_t DecodeCharacter(std::string_view text, std::size_t at, char32_t* code) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 1;
  char32_t value = lead;
  if (lead >= 0xf0 && lead < 0xf8) {
    length = 4;
    value = lead & 0x07u;
  } else if (lead >= 0xe0) {
    length = 3;
    value = lead & 0x0fu;
  } else if (lead >= 0xc0) {
    length = 2;
    value = lead & 0x1fu;
  }
  // Checked before the loop below, so a sequence cut off by the end of the text is never read past
  // it.
  if (length == 1 || at + length > text.size()) {
    *code = lead;
    return 1;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    // Giving up after one byte lets the caller decode the next byte afresh, so a broken sequence
    // does not swallow a good character behind it.
    if ((next & 0xc0u) != 0x80u) {
      *code = lead;
      return 1;
    }
    // Each following byte adds six bits: E4 B8 8B goes 0x4, 0x138, 0x4E0B, which IsWide counts as
    // two columns.
    value = (value << 6) | (next & 0x3fu);
  }
  *code = value;
  return length;
}

bool IsWide(char32_t code) {
  return (code >= 0x1100 && code <= 0x115f) || (code >= 0x2e80 && code <= 0xa4cf) ||
         (code >= 0xac00 && code <= 0xd7a3) || (code >= 0xf900 && code <= 0xfaff) ||
         (code >= 0xfe30 && code <= 0xfe4f) || (code >= 0xff00 && code <= 0xff60) ||
         (code >= 0xffe0 && code <= 0xffe6) || (code >= 0x20000 && code <= 0x3fffd);
}

std::size_t ColumnsOf(char32_t code) { return IsWide(code) ? 2 : 1; }

// The longest prefix of `text` that fits in `width` columns, and its columns.
std::string_view PrefixWithin(std::string_view text, std::size_t width, std::size_t* used) {
  std::size_t at = 0;
  std::size_t columns = 0;
  while (at < text.size()) {
    char32_t code = 0;
    const std::size_t length = DecodeCharacter(text, at, &code);
    const std::size_t wide = ColumnsOf(code);
    // A wide character is never split: with one column left it stays out, and `used` ends one
    // below `width`. Callers therefore pad from `used`, not from `width`.
    if (columns + wide > width) break;
    columns += wide;
    at += length;
  }
  *used = columns;
  return text.substr(0, at);
}

// The widest state text of `language`, in display columns.
std::size_t StatusColumns(Language language);

// `format` must hold exactly one conversion, for a 64-bit unsigned value, hence PRIu64 at the
// callers. Output beyond 63 characters would be cut.
std::string Printf(const char* format, std::uint64_t value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

std::size_t StatusColumns(Language language) {
  std::size_t widest = 0;
  // Relies on the states being numbered from 0 without gaps and on Error being the last; a state
  // added after it would not be measured.
  for (int state = 0; state <= static_cast<int>(DownloadState::Error); ++state) {
    widest = std::max(widest, DisplayWidth(StatusText(static_cast<DownloadState>(state), language)));
  }
  return widest;
}

}  // namespace

RowFigures FiguresOf(const DownloadTask& task) { return FiguresOf(task.name(), task.progress().Snapshot()); }

RowFigures FiguresOf(const std::string& name, const TaskReport& report) {
  RowFigures row;
  row.name = name;
  row.size = report.size;
  row.bytesDone = report.bytesDone;
  row.speed = report.speed;
  row.state = report.state;
  return row;
}

std::uint64_t PercentDone(std::uint64_t bytesDone, std::uint64_t size) {
  return size == 0 ? 0 : bytesDone * 100 / size;
}

std::string FormatPlainRow(const RowFigures& row, Language language) {
  std::string line = VisibleText(row.name);
  line += "  " + Printf("%" PRIu64 " KB", row.size / 1000);
  line += "  " + Printf("%" PRIu64 "%%", PercentDone(row.bytesDone, row.size));
  line += ' ';
  line += StatusText(row.state, language);
  if (row.state == DownloadState::Downloading) line += "  " + Printf("%" PRIu64 " KB/S", row.speed / 1000);
  return line;
}

std::string FormatLiveRow(const RowFigures& row, std::size_t columns, Language language) {
  const std::uint64_t percent = PercentDone(row.bytesDone, row.size);
  // 45 percent fills 45 * 20 / 100 = 9 cells. Without the cap at 100, `filled` could exceed
  // kBarCells and the unsigned subtraction for the dashes would wrap around.
  const std::size_t filled = static_cast<std::size_t>(std::min<std::uint64_t>(percent, 100) * kBarCells / 100);

  std::string line = FitToWidth(VisibleText(row.name), kNameColumns);
  line += Printf(" %10" PRIu64 " KB ", row.size / 1000);
  line += '[';
  line.append(filled, '#');
  line.append(kBarCells - filled, '-');
  line += ']';
  line += Printf(" %3" PRIu64 "%% ", percent);
  // Padding to the widest state keeps the speed in the same column when the state changes.
  line += FitToWidth(StatusText(row.state, language), StatusColumns(language));
  if (row.state == DownloadState::Downloading) line += Printf(" %7" PRIu64 " KB/S", row.speed / 1000);

  if (columns == 0) return line;
  std::size_t used = 0;
  return std::string(PrefixWithin(line, columns, &used));
}

std::size_t DisplayWidth(std::string_view text) {
  std::size_t used = 0;
  // The largest size_t serves as "no limit", so the whole text is measured.
  PrefixWithin(text, static_cast<std::size_t>(-1), &used);
  return used;
}

std::string FitToWidth(std::string_view text, std::size_t width) {
  std::string fitted;
  std::size_t used = 0;
  if (DisplayWidth(text) <= width) {
    fitted = std::string(PrefixWithin(text, width, &used));
  } else {
    // Room for the dots is set aside first. At width 24, a long name of two-column characters gets
    // 21 columns, uses 20, then takes three dots and one space. Below width 3 only dots remain, as
    // many as fit.
    const std::size_t room = width >= 3 ? width - 3 : 0;
    fitted = std::string(PrefixWithin(text, room, &used));
    const std::size_t dots = std::min<std::size_t>(3, width - used);
    fitted.append(dots, '.');
    used += dots;
  }
  fitted.append(width - used, ' ');
  return fitted;
}

}  // namespace updater
