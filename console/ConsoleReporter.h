// What the console shows of a run. On a terminal: one live line per running
// file at the bottom, redrawn in place (ANSI cursor movement) at most every
// `kRedrawInterval`, and one permanent line above them for each file that
// ends. Otherwise (a pipe, a file): one plain line per state change.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "console/RowFormat.h"
#include "engine/check/CheckFigures.h"
#include "engine/text/Language.h"

namespace updater {

// Threads: every operation on the front end's thread only. The streams are
// borrowed and must outlive the reporter; `out` carries rows and notes, `err`
// carries errors (with the live lines lifted out of the way first, as both
// usually reach the same terminal).
class ConsoleReporter {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  static constexpr std::chrono::milliseconds kRedrawInterval{200};

  // `columns`: width of the terminal (0: unknown, lines are not cut). Live
  // lines keep one column free so that no terminal wraps them. The states and
  // the check's lines are written in `language`.
  ConsoleReporter(std::ostream& out, std::ostream& err, bool terminal, std::size_t columns,
                  Language language = kDefaultLanguage);

  // A row's figures changed; `key` names the task (a file seen for the first
  // time joins the live lines). Plain output writes a line only when the
  // state differs from the last line written for that file.
  void RowChanged(const void* key, const RowFigures& row);

  // The file's task ended: it leaves the live lines and gets its last line,
  // "完成下载" when it succeeded, its own state's text otherwise.
  void RowEnded(const void* key, const RowFigures& row, bool succeeded);

  // How far the local check is. On a terminal one live line above the file
  // lines, "Checking files: <done> of <total> (<bytes done> of <bytes> MB)"
  // (in English; TextId::CheckingFiles), redrawn like them; when every file
  // has been taken up it is replaced by a permanent "Checked <total> files
  // (<bytes> MB)". Otherwise nothing.
  void CheckProgress(const CheckFigures& figures);

  // A note for the user on `out`, one line: its control characters are
  // spelled out (VisibleText), as names and addresses from the manifest and
  // the network reach it, and an address's password hidden (WithoutPasswords).
  void Note(const std::string& text);
  // An error on `err`, one line, spelled out the same way.
  void Error(const std::string& text);

  // Redraws the live lines when something changed and the last redraw is at
  // least kRedrawInterval old. Call often; cheap when nothing is due.
  void Refresh(TimePoint now);
  // Draws what is pending now, whatever the interval (the end of a run).
  void Flush();

 private:
  struct Row {
    const void* key;
    RowFigures figures;
  };

  // Moves the cursor to the top of the live lines and clears them.
  void LiftLiveLines();
  void DrawLiveLines();

  std::ostream& out_;
  std::ostream& err_;
  bool terminal_;
  std::size_t columns_;
  Language language_;

  std::string checkLine_;                             // the check's live line, empty when none
  std::vector<Row> live_;                             // running files, in the order first seen
  std::map<const void*, std::string> lastPlainText_;  // plain output: last state text per file
  std::size_t drawnLines_ = 0;
  bool dirty_ = false;
  TimePoint lastDraw_{};
};

}  // namespace updater
