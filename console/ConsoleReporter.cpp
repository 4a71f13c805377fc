/*
 * Prints a run's rows, check progress, notes and errors, either as live lines redrawn in place or
 * as plain appended lines. On a terminal, RowChanged and an unfinished CheckProgress just store
 * figures and set dirty_, and Refresh or Flush draws them later. Permanent text is written between
 * LiftLiveLines and DrawLiveLines, so it lands above the live block. That works as long as
 * drawnLines_ matches the lines on screen.
 */
#include "console/ConsoleReporter.h"

#include <algorithm>

#include "engine/check/SpaceCheck.h"
#include "engine/task/StatusText.h"
#include "engine/text/MessageFormat.h"
#include "engine/text/TextCatalogue.h"
#include "engine/text/VisibleText.h"
#include "net/HttpAddress.h"

namespace updater {

namespace {

// Cursor up n lines; clear the whole line; clear from the cursor to the end of the screen.
std::string CursorUp(std::size_t lines) { return "\x1b[" + std::to_string(lines) + "A"; }
constexpr const char* kClearLine = "\x1b[2K";
constexpr const char* kClearToEnd = "\x1b[J";

}  // namespace

// A width of 80 gives 79; widths 1 and 0 stay as they are, so 0 neither wraps round nor loses its
// meaning of unknown.
ConsoleReporter::ConsoleReporter(std::ostream& out, std::ostream& err, bool terminal, std::size_t columns,
                                 Language language)
    : out_(out), err_(err), terminal_(terminal), columns_(columns > 1 ? columns - 1 : columns), language_(language) {}

void ConsoleReporter::RowChanged(const void* key, const RowFigures& row) {
  auto found = std::find_if(live_.begin(), live_.end(), [key](const Row& r) { return r.key == key; });
  if (found == live_.end()) {
    live_.push_back(Row{key, row});
  } else {
    found->figures = row;
  }
  if (terminal_) {
    dirty_ = true;
    return;
  }
  const std::string text(StatusText(row.state, language_));
  // A key seen for the first time gets an empty string here, which differs from a non-empty state
  // text, so its first line is printed.
  auto& last = lastPlainText_[key];
  if (last == text) return;
  last = text;
  out_ << FormatPlainRow(row, language_) << '\n' << std::flush;
}

void ConsoleReporter::RowEnded(const void* key, const RowFigures& row, bool succeeded) {
  // The row has to go before the redraw below, or it would show both as a permanent line and as a
  // live one.
  std::erase_if(live_, [key](const Row& r) { return r.key == key; });
  RowFigures last = row;
  if (succeeded) last.state = DownloadState::Completed;
  if (terminal_) {
    LiftLiveLines();
    out_ << FormatLiveRow(last, columns_, language_) << '\n';
    DrawLiveLines();
    return;
  }
  const std::string text(StatusText(last.state, language_));
  auto& printed = lastPlainText_[key];
  // Nothing is printed when the last plain line already showed this state. Dropping the key
  // afterwards lets a later task at the same address start afresh.
  if (printed != text) out_ << FormatPlainRow(last, language_) << '\n' << std::flush;
  lastPlainText_.erase(key);
}

void ConsoleReporter::CheckProgress(const CheckFigures& figures) {
  if (!terminal_) return;
  const auto megabytes = [](std::uint64_t bytes) { return FormatMegabytes(bytes); };
  // A check of zero files also ends here (0 >= 0).
  if (figures.filesDone >= figures.filesTotal) {
    LiftLiveLines();
    checkLine_.clear();
    out_ << Text(language_, figures.filesTotal == 1 ? TextId::CheckedOneFile : TextId::CheckedFiles,
                 {std::to_string(figures.filesTotal), megabytes(figures.bytesTotal)})
         << '\n';
    DrawLiveLines();
    return;
  }
  checkLine_ = Text(language_, TextId::CheckingFiles,
                    {std::to_string(figures.filesDone), std::to_string(figures.filesTotal),
                     megabytes(figures.bytesDone), megabytes(figures.bytesTotal)});
  // A wrapped line would take two screen lines but count as one, and the next lift would stop too
  // low.
  if (columns_ > 0 && DisplayWidth(checkLine_) > columns_) checkLine_ = FitToWidth(checkLine_, columns_);
  dirty_ = true;
}

void ConsoleReporter::Note(const std::string& text) {
  if (terminal_) LiftLiveLines();
  out_ << VisibleText(WithoutPasswords(text)) << '\n';
  if (terminal_) {
    DrawLiveLines();
  } else {
    out_ << std::flush;
  }
}

void ConsoleReporter::Error(const std::string& text) {
  if (terminal_) LiftLiveLines();
  // Sends the lifting sequence to the terminal before the error text, which travels on another
  // stream.
  out_ << std::flush;
  err_ << VisibleText(WithoutPasswords(text)) << '\n' << std::flush;
  if (terminal_) DrawLiveLines();
}

void ConsoleReporter::Refresh(TimePoint now) {
  // lastDraw_ moves here alone, so redraws made by RowEnded or Note do not delay the next one.
  if (!terminal_ || !dirty_ || now - lastDraw_ < kRedrawInterval) return;
  lastDraw_ = now;
  LiftLiveLines();
  DrawLiveLines();
}

void ConsoleReporter::Flush() {
  if (!terminal_) {
    out_ << std::flush;
    return;
  }
  if (!dirty_) return;
  LiftLiveLines();
  DrawLiveLines();
}

void ConsoleReporter::LiftLiveLines() {
  // Zero must be skipped: terminals take a cursor-up count of 0 as 1 and would clear a permanent
  // line.
  if (drawnLines_ > 0) out_ << CursorUp(drawnLines_) << kClearToEnd;
  drawnLines_ = 0;
}

void ConsoleReporter::DrawLiveLines() {
  if (!checkLine_.empty()) out_ << kClearLine << checkLine_ << '\n';
  for (const Row& row : live_) out_ << kClearLine << FormatLiveRow(row.figures, columns_, language_) << '\n';
  // Three running files and a check line give 4, the distance the next lift moves up.
  drawnLines_ = live_.size() + (checkLine_.empty() ? 0 : 1);
  dirty_ = false;
  out_ << std::flush;
}

}  // namespace updater
