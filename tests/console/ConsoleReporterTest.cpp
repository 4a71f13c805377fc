/*
 * Drives a ConsoleReporter through row, check, note and error calls and compares the exact bytes
 * it leaves in two string streams, one for output and one for errors. The third constructor
 * argument picks the mode: plain lines written as states change, or live lines redrawn with cursor
 * movements. On a terminal a changed row waits until Refresh is given a time at which a redraw is
 * due, or until Flush; an ended row or an error is written at once. Refresh takes its time from
 * the caller, so the tests compute time points and never sleep.
 */
#include "console/ConsoleReporter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

namespace updater {

namespace {

using std::chrono::milliseconds;

// The newline that ends the text adds no empty last element: "a\nb\n" gives two lines. Text after
// the last newline still counts as a line, so a live row without one would be seen too.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Size and speed are fixed, so the expected texts follow from them: 2'000'000 bytes read "2000
// KB", 300'000 reads "300 KB/S", and a `done` of 1'000'000 is 50%.
RowFigures Row(DownloadState state, std::uint64_t done = 0) {
  return RowFigures{"a.pak", 2'000'000, done, 300'000, state};
}

class ConsoleReporterTest : public ::testing::Test {
 protected:
  std::ostringstream out;
  std::ostringstream err;
  // Only the addresses matter: they tell the reporter's rows apart, and the equal values play no
  // part.
  const int taskA = 0;
  const int taskB = 0;
};

TEST_F(ConsoleReporterTest, PlainOutputWritesOneLinePerStateChange) {
  ConsoleReporter reporter(out, err, /*terminal=*/false, 0);
  reporter.RowChanged(&taskA, Row(DownloadState::Preparing));
  reporter.RowChanged(&taskA, Row(DownloadState::SendingRequest));
  reporter.RowChanged(&taskA, Row(DownloadState::Downloading));
  // The state stays Downloading here and in the next call, so neither adds a line. That is why the
  // expected list has a single 正在下载 line, still at 0%.
  reporter.RowChanged(&taskA, Row(DownloadState::Downloading, 500'000));  // progress only
  reporter.RowChanged(&taskA, Row(DownloadState::Downloading, 1'000'000));
  reporter.RowChanged(&taskA, Row(DownloadState::DownloadEnded, 2'000'000));
  // The state passed is still DownloadEnded; it is `succeeded` that gives the closing 完成下载 line.
  reporter.RowEnded(&taskA, Row(DownloadState::DownloadEnded, 2'000'000), /*succeeded=*/true);
  // Without live lines there is nothing left to draw, so Refresh and Flush must leave the output
  // as it is.
  reporter.Refresh(std::chrono::steady_clock::now());
  reporter.Flush();

  const std::vector<std::string> expected = {
      "a.pak  2000 KB  0% 准备下载",   "a.pak  2000 KB  0% 发送请求",   "a.pak  2000 KB  0% 正在下载  300 KB/S",
      "a.pak  2000 KB  100% 结束下载", "a.pak  2000 KB  100% 完成下载",
  };
  EXPECT_EQ(Lines(out.str()), expected);
  EXPECT_EQ(out.str().find('\x1b'), std::string::npos);
  EXPECT_TRUE(err.str().empty());
}

TEST_F(ConsoleReporterTest, PlainOutputDoesNotRepeatTheFailureAtTheEnd) {
  ConsoleReporter reporter(out, err, false, 0);
  reporter.RowChanged(&taskA, Row(DownloadState::SendingRequest));
  reporter.RowChanged(&taskA, Row(DownloadState::Error));
  reporter.RowChanged(&taskA, Row(DownloadState::SendingRequest));  // the next address
  reporter.RowChanged(&taskA, Row(DownloadState::Error));
  // The last line already says 下载失败, so the end of the row adds none: four state changes give four
  // lines, and returning to SendingRequest after a failure counts as a change.
  reporter.RowEnded(&taskA, Row(DownloadState::Error), /*succeeded=*/false);
  reporter.Error("下载文件http://x/a.pak 失败！");

  const auto lines = Lines(out.str());
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3], "a.pak  2000 KB  0% 下载失败");
  EXPECT_EQ(err.str(), "下载文件http://x/a.pak 失败！\n");
}

TEST_F(ConsoleReporterTest, TerminalRedrawsLiveLinesInPlaceAtMostFiveTimesASecond) {
  ConsoleReporter reporter(out, err, /*terminal=*/true, 100);
  // Taken once and then only added to, so the outcome does not depend on how fast the test runs.
  const auto start = std::chrono::steady_clock::now();
  reporter.RowChanged(&taskA, Row(DownloadState::Downloading, 200'000));
  reporter.RowChanged(&taskB, Row(DownloadState::SendingRequest));
  EXPECT_TRUE(out.str().empty());  // nothing until a refresh is due
  reporter.Refresh(start);
  const std::string first = out.str();
  EXPECT_EQ(Lines(first).size(), 2u);
  EXPECT_NE(first.find("正在下载"), std::string::npos);
  EXPECT_EQ(first.find("\x1b[2A"), std::string::npos);  // nothing drawn before: no cursor movement

  reporter.RowChanged(&taskA, Row(DownloadState::Downloading, 1'000'000));
  // The change made just before must be held back, not lost: the next refresh that is due has to
  // show it.
  reporter.Refresh(start + milliseconds(50));
  EXPECT_EQ(out.str(), first);  // too soon

  // Exactly one interval after the last draw is already late enough.
  reporter.Refresh(start + ConsoleReporter::kRedrawInterval);
  // The stream keeps everything written, so cutting off the first drawing leaves the bytes of the
  // redraw alone.
  const std::string second = out.str().substr(first.size());
  // Searching backwards from position 0 can match only at the start, so this is a "begins with"
  // test.
  EXPECT_EQ(second.rfind("\x1b[2A", 0), 0u) << "redraw starts by moving up over the two live lines";
  EXPECT_NE(second.find(" 50% 正在下载"), std::string::npos);

  reporter.Refresh(start + 10 * ConsoleReporter::kRedrawInterval);
  EXPECT_EQ(out.str().size(), first.size() + second.size());  // nothing changed: no redraw
}

TEST_F(ConsoleReporterTest, TerminalPrintsEndedRowsAndErrorsAboveTheLiveLines) {
  ConsoleReporter reporter(out, err, true, 100);
  reporter.RowChanged(&taskA, Row(DownloadState::Downloading));
  reporter.RowChanged(&taskB, Row(DownloadState::Downloading));
  // Flush draws without waiting for an interval, which puts both live lines on the screen before
  // the row ends.
  reporter.Flush();
  const std::size_t drawn = out.str().size();

  reporter.RowEnded(&taskA, Row(DownloadState::DownloadEnded, 2'000'000), true);
  const std::string ended = out.str().substr(drawn);
  // Lift the two live lines, write the permanent line, draw the one still running.
  EXPECT_EQ(ended.rfind("\x1b[2A\x1b[J", 0), 0u);
  const auto lines = Lines(ended);
  // One permanent line for taskA, then the live line of taskB drawn again below it.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("100% 完成下载"), std::string::npos);
  EXPECT_NE(lines[1].find("正在下载"), std::string::npos);

  const std::size_t before = out.str().size();
  reporter.Error("解压a.pak 文件失败！");
  EXPECT_EQ(err.str(), "解压a.pak 文件失败！\n");
  // The message goes to err, but the live line on out has to make way for it. One row has ended,
  // so the cursor goes up one line, not two.
  EXPECT_EQ(out.str().substr(before).rfind("\x1b[1A\x1b[J", 0), 0u);
  for (const auto& line : Lines(out.str())) EXPECT_LE(DisplayWidth(line), 120u);
}

// Names come from the manifest, errors carry addresses: neither may break a
// line or reach the terminal as a control sequence, on a terminal or not.
class ConsoleReporterControlTest : public ConsoleReporterTest, public testing::WithParamInterface<bool> {};

TEST_P(ConsoleReporterControlTest, NamesNotesAndErrorsStayOnOneLine) {
  const bool terminal = GetParam();
  ConsoleReporter reporter(out, err, terminal, terminal ? 100 : 0);
  // Holds a clear-screen sequence, a line feed and U+009B, a control character that can open a
  // sequence without ESC. The literal is split because a hex escape takes in every hex digit that
  // follows: "\x9bc" would read the c as part of the number.
  const RowFigures hostile{
      "a\x1b[2J\nb\xc2\x9b"
      "c.pak",
      2'000'000, 0, 0, DownloadState::Downloading};
  reporter.RowChanged(&taskA, hostile);
  // Shows the name in a live row before the row ends, so on a terminal both ways of writing it are
  // covered.
  reporter.Flush();
  reporter.RowEnded(&taskA, hostile, /*succeeded=*/false);
  reporter.Note("2 files\rto update");
  reporter.Error("下载文件http://x/a\n[forged] 失败！\x07");
  reporter.Flush();

  // On a terminal our own redraws are the only escape sequences: ESC followed
  // by "[<n>A", "[J" or "[2K".
  std::string shown = out.str();
  // The name's own "[2J" is not in this list, so if it came through raw its ESC would survive the
  // erasing and fail the check below.
  for (const char* own : {"\x1b[1A", "\x1b[J", "\x1b[2K"}) {
    for (std::size_t at; (at = shown.find(own)) != std::string::npos;) shown.erase(at, std::string(own).size());
  }
  EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
  EXPECT_EQ(shown.find('\r'), std::string::npos);
  EXPECT_EQ(shown.find("\xc2\x9b"), std::string::npos);
  EXPECT_NE(shown.find("a\\x1b[2J\\nb\\u009bc.pak"), std::string::npos) << shown;
  EXPECT_NE(shown.find("2 files\\rto update\n"), std::string::npos) << shown;
  // The only real newline is the one that ends the message; the one inside the address is spelled
  // out.
  EXPECT_EQ(err.str(), "下载文件http://x/a\\n[forged] 失败！\\x07\n");
}

// The generated names tell the two modes apart in the test report: false runs as Plain, true as
// Terminal.
INSTANTIATE_TEST_SUITE_P(Output, ConsoleReporterControlTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Terminal" : "Plain");
                         });

TEST_F(ConsoleReporterTest, TheCheckShowsOneLiveLineOnATerminalThenItsTotal) {
  ConsoleReporter reporter(out, err, /*terminal=*/true, 80);
  // An hour ahead, so a redraw is due whatever the interval.
  const auto later = std::chrono::steady_clock::now() + std::chrono::hours(1);
  // Megabytes are decimal with one digit after the point: 125'800'000 bytes read "125.8 MB".
  reporter.CheckProgress(CheckFigures{120, 1000, 125'800'000, 1'048'600'000});
  reporter.Refresh(later);
  EXPECT_NE(out.str().find("正在检查文件：120/1000（125.8 MB/1048.6 MB）"), std::string::npos) << out.str();
  // All 1000 files done ends the check: the live line gives way to a permanent total.
  reporter.CheckProgress(CheckFigures{1000, 1000, 1'048'600'000, 1'048'600'000});
  reporter.RowChanged(&taskA, Row(DownloadState::Preparing));
  reporter.Flush();
  // The live line went (cursor up, clear), the total stayed above the rows.
  const std::string text = out.str();
  const std::size_t total = text.find("已检查 1000 个文件（1048.6 MB）\n");
  ASSERT_NE(total, std::string::npos) << text;
  // The search starts at the live check line, so only a lift that comes after it counts.
  EXPECT_NE(text.find("\x1b[1A\x1b[J", text.find("正在检查文件")), std::string::npos);
  EXPECT_GT(text.find("准备下载", total), total);
  EXPECT_TRUE(err.str().empty());
}

TEST_F(ConsoleReporterTest, TheCheckIsNotShownWhenTheOutputIsNotATerminal) {
  ConsoleReporter reporter(out, err, /*terminal=*/false, 0);
  reporter.CheckProgress(CheckFigures{1, 2, 3, 4});
  // Even the finished check leaves no total here, unlike on a terminal.
  reporter.CheckProgress(CheckFigures{2, 2, 4, 4});
  reporter.Flush();
  EXPECT_TRUE(out.str().empty());
}

}  // namespace

}  // namespace updater
