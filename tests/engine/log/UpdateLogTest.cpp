/*
 * Writes through UpdateLog to a file in a temporary directory and compares the file's exact bytes
 * with what is expected. The fixture's fixed clock and UTC zone make each stamp predictable, so
 * whole files can be compared. The cases cover the stamp, line ends, escaped control characters,
 * paths that cannot be written and several threads writing at once.
 */
#include "engine/log/UpdateLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "tests/engine/log/UpdateLogFixture.h"
#include "tests/support/FileContents.h"

namespace updater {

namespace {

namespace fs = std::filesystem;

TEST_F(UpdateLogTest, StampUsesEnglishNamesWhateverTheLocale) {
  EXPECT_EQ(UpdateLog::Stamp(kAugustFourth), kStamp);
  // A locale with other names, where one is installed.
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "zh_CN.UTF-8", "ru_RU.UTF-8"}) {
    // A null result means the locale is not installed and the current one stays in force, so there
    // is nothing to test.
    if (std::setlocale(LC_ALL, name) == nullptr) continue;
    EXPECT_EQ(UpdateLog::Stamp(kAugustFourth), kStamp) << name;
    // The locale is shared by the whole process; left changed, it would reach the tests that
    // follow.
    std::setlocale(LC_ALL, "C");
  }
  EXPECT_EQ(UpdateLog::Stamp(0), "[1970-January-01 Thursday, 00:00:00] ");
  // Three days and 8:29:59 after Thursday 4 August, 15:30:00, is the last second of Sunday 7
  // August.
  EXPECT_EQ(UpdateLog::Stamp(kAugustFourth + 3 * 86400 + 8 * 3600 + 29 * 60 + 59),
            "[2016-August-07 Sunday, 23:59:59] ");
}

TEST_F(UpdateLogTest, AppendsStampedLinesEndingInCrLfAndKeepsWhatWasThere) {
  {
    // The inner scope closes this stream, so its text is in the file before the log appends.
    std::ofstream existing(LogPath(), std::ios::binary);
    existing << "earlier content without line end";
  }
  UpdateLog log(LogPath(), clock_);
  log.Log("下载文件http://a/b 失败！");
  log.Log("");
  log.Log("first\nsecond");
  // The first stamp directly follows the unterminated text: the log adds no line end of its own
  // before it. An empty text still gives a stamped line, and a line feed inside a text becomes a
  // backslash and an n.
  EXPECT_EQ(ReadFile(LogPath()), std::string("earlier content without line end") + kStamp +
                                     "下载文件http://a/b 失败！\r\n" + kStamp + "\r\n" + kStamp + "first\\nsecond\r\n");
}

TEST_F(UpdateLogTest, ControlCharactersFromTheNetworkNeverMakeASecondLine) {
  UpdateLog log(LogPath(), clock_);
  // A manifest address with a forged second entry, a name that would clear the
  // terminal, a C1 control sequence start and a byte that is not UTF-8.
  log.Log("下载文件http://a/b\r\n[2016-August-04 Thursday, 15:30:00] 完成 失败！");
  log.Log(
      "解压\x1b[2J\x1b]0;x\x07name\xc2\x9b"
      "31m\xff 文件失败！");
  EXPECT_EQ(ReadFile(LogPath()), std::string(kStamp) +
                                     "下载文件http://a/b\\r\\n[2016-August-04 Thursday, 15:30:00] 完成 失败！\r\n" +
                                     kStamp + "解压\\x1b[2J\\x1b]0;x\\x07name\\u009b31m\\xff 文件失败！\r\n");
}

TEST_F(UpdateLogTest, CreatesTheFileWhenMissing) {
  UpdateLog log(LogPath(), clock_);
  log.Log("x");
  EXPECT_EQ(ReadFile(LogPath()), std::string(kStamp) + "x\r\n");
}

TEST_F(UpdateLogTest, UnwritablePathIsIgnoredSilently) {
  UpdateLog missingDirectory((temporary_.path() / "missing" / "update.log").string(), clock_);
  missingDirectory.Log("dropped");
  UpdateLog isDirectory(temporary_.path().string(), clock_);
  isDirectory.Log("dropped");
  // The log must neither create the missing directory nor leave a file elsewhere in the temporary
  // one.
  EXPECT_FALSE(fs::exists(temporary_.path() / "missing"));
  EXPECT_TRUE(fs::is_empty(temporary_.path()));
}

TEST_F(UpdateLogTest, ConcurrentWritersLoseNoLineAndNeverInterleave) {
  std::vector<std::thread> threads;
  // Each thread opens a log of its own on the same path, so no lock inside a single UpdateLog
  // object could keep the 8 times 200 lines apart.
  for (int writer = 0; writer < kWriters; ++writer) threads.emplace_back([this, writer] { WriteLines(writer); });
  for (auto& thread : threads) thread.join();
  ExpectEveryLineOnce(kWriters);
}

}  // namespace

}  // namespace updater
