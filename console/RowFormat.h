// How one download is written on the console: the figures of a row and the
// two forms of a line (the live line of a terminal, the plain line of a log or
// pipe). Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/task/DownloadState.h"
#include "engine/task/TaskReport.h"
#include "engine/text/Language.h"

namespace updater {

class DownloadTask;

// A snapshot of what a row shows, read from a task's fields.
struct RowFigures {
  std::string name;
  std::uint64_t size = 0;       // bytes
  std::uint64_t bytesDone = 0;  // bytes held, counted from the file's start
  std::uint64_t speed = 0;      // bytes per second
  DownloadState state = DownloadState::Waiting;
};

// Reads the task's figures (relaxed: they may come from slightly different
// moments while the task runs).
RowFigures FiguresOf(const DownloadTask& task);
// The figures of one report of the task named `name`.
RowFigures FiguresOf(const std::string& name, const TaskReport& report);

// bytesDone * 100 / size in 64 bits; 0 when size is 0. May exceed 100 when
// more arrived than the size said.
std::uint64_t PercentDone(std::uint64_t bytesDone, std::uint64_t size);

// "name  123 KB  45% 正在下载  67 KB/S": sizes in KB of 1000 bytes, remainder
// dropped; the speed only while Downloading; the state in `language`. In both
// forms the name comes from the manifest and is shown through VisibleText:
// always one line.
std::string FormatPlainRow(const RowFigures& row, Language language = kDefaultLanguage);

// The same figures in fixed columns with a bar, cut to `columns` display
// columns (0: no limit) so that a terminal never wraps it. The state's column
// is as wide as the language's widest state text.
std::string FormatLiveRow(const RowFigures& row, std::size_t columns, Language language = kDefaultLanguage);

// Terminal columns taken by UTF-8 text: East Asian wide characters take two.
std::size_t DisplayWidth(std::string_view text);

// Cuts `text` to at most `width` display columns (ending in "..." when cut)
// and pads it with spaces to exactly `width`.
std::string FitToWidth(std::string_view text, std::size_t width);

}  // namespace updater
