#include "engine/log/UpdateLog.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <clocale>
#include <filesystem>
#include <functional>
#include <fstream>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "os/Clock.h"
#include "tests/support/EnvironmentVariable.h"
#include "tests/support/FileContents.h"
#include "tests/support/TemporaryDirectory.h"

namespace updater {

namespace {

namespace fs = std::filesystem;

// 4 August 2016, 15:30:00 UTC.
constexpr std::time_t kAugustFourth = 1470324600;

class FixedClock : public Clock {
 public:
  explicit FixedClock(std::time_t now) : now_(now) {}
  std::uint32_t TickCount() override { return 0; }
  std::time_t Now() override { return now_; }

 private:
  std::time_t now_;
};

// Sets TZ (nullptr: unsets it) and has the C library read it again.
void SetZone(const char* zone) {
  if (zone != nullptr) {
    SetEnvironmentValue("TZ", zone);
  } else {
    ClearEnvironmentValue("TZ");
  }
#ifdef _WIN32
  _tzset();
#else
  ::tzset();
#endif
}

class UpdateLogTest : public testing::Test {
 protected:
  UpdateLogTest() {
    const char* zone = ::getenv("TZ");
    if (zone) savedZone_ = zone;
    hadZone_ = zone != nullptr;
    SetZone("UTC");
  }
  ~UpdateLogTest() override { SetZone(hadZone_ ? savedZone_.c_str() : nullptr); }

  std::string LogPath() const { return temporary_.File("update.log"); }

  TemporaryDirectory temporary_{"log-test"};
  FixedClock clock_{kAugustFourth};

 private:
  std::string savedZone_;
  bool hadZone_ = false;
};

const char kStamp[] = "[2016-August-04 Thursday, 15:30:00] ";

TEST_F(UpdateLogTest, StampUsesEnglishNamesWhateverTheLocale) {
  EXPECT_EQ(UpdateLog::Stamp(kAugustFourth), kStamp);
  // A locale with other names, where one is installed.
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "zh_CN.UTF-8", "ru_RU.UTF-8"}) {
    if (std::setlocale(LC_ALL, name) == nullptr) continue;
    EXPECT_EQ(UpdateLog::Stamp(kAugustFourth), kStamp) << name;
    std::setlocale(LC_ALL, "C");
  }
  EXPECT_EQ(UpdateLog::Stamp(0), "[1970-January-01 Thursday, 00:00:00] ");
  EXPECT_EQ(UpdateLog::Stamp(kAugustFourth + 3 * 86400 + 8 * 3600 + 29 * 60 + 59),
            "[2016-August-07 Sunday, 23:59:59] ");
}

TEST_F(UpdateLogTest, AppendsStampedLinesEndingInCrLfAndKeepsWhatWasThere) {
  {
    std::ofstream existing(LogPath(), std::ios::binary);
    existing << "earlier content without line end";
  }
  UpdateLog log(LogPath(), clock_);
  log.Log("下载文件http://a/b 失败！");
  log.Log("");
  log.Log("first\nsecond");
  EXPECT_EQ(ReadFile(LogPath()), std::string("earlier content without line end") + kStamp +
                                     "下载文件http://a/b 失败！\r\n" + kStamp + "\r\n" + kStamp +
                                     "first\\nsecond\r\n");
}

TEST_F(UpdateLogTest, ControlCharactersFromTheNetworkNeverMakeASecondLine) {
  UpdateLog log(LogPath(), clock_);
  // A manifest address with a forged second entry, a name that would clear the
  // terminal, a C1 control sequence start and a byte that is not UTF-8.
  log.Log("下载文件http://a/b\r\n[2016-August-04 Thursday, 15:30:00] 完成 失败！");
  log.Log("解压\x1b[2J\x1b]0;x\x07name\xc2\x9b" "31m\xff 文件失败！");
  EXPECT_EQ(ReadFile(LogPath()),
            std::string(kStamp) + "下载文件http://a/b\\r\\n[2016-August-04 Thursday, 15:30:00] 完成 失败！\r\n" +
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
  EXPECT_FALSE(fs::exists(temporary_.path() / "missing"));
  EXPECT_TRUE(fs::is_empty(temporary_.path()));
}

TEST_F(UpdateLogTest, ALinkOrFifoInItsPlaceIsNeverWrittenTheLinesGoToStandardError) {
#ifdef _WIN32
  GTEST_SKIP() << "a symbolic link and a FIFO: POSIX's";
#else
  const std::string target = temporary_.File("elsewhere.txt");
  WriteFile(target, "kept");
  const struct {
    const char* name;
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"SymbolicLink", [&](const std::string& path) { fs::create_symlink(target, path); }},
      {"Fifo", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    fs::remove(LogPath());
    c.make(LogPath());
    UpdateLog log(LogPath(), clock_);
    testing::internal::CaptureStderr();
    log.Log("下载文件a 失败！");
    log.Log("second");
    const std::string error = testing::internal::GetCapturedStderr();
    EXPECT_EQ(error, std::string(kStamp) + "日志文件" + LogPath() + " 不是普通文件，日志只输出到标准错误！\n" + kStamp +
                         "下载文件a 失败！\n" + kStamp + "second\n")
        << c.name;
    EXPECT_EQ(ReadFile(target), "kept") << c.name;
  }
#endif
}

TEST_F(UpdateLogTest, ConcurrentWritersLoseNoLineAndNeverInterleave) {
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  const std::string padding(300, '.');
  auto writeLines = [&](int writer) {
    UpdateLog log(LogPath(), clock_);
    for (int line = 0; line < kLines; ++line)
      log.Log("writer " + std::to_string(writer) + " line " + std::to_string(line) + padding);
  };

#ifndef _WIN32
  // One more writer in another process, which only the file lock keeps apart.
  // (Windows locks per handle, so there each thread's log is already apart.)
  constexpr int kOtherProcesses = 1;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    writeLines(kThreads);
    ::_exit(0);
  }
#else
  constexpr int kOtherProcesses = 0;
#endif
  std::vector<std::thread> threads;
  for (int writer = 0; writer < kThreads; ++writer) threads.emplace_back(writeLines, writer);
  for (auto& thread : threads) thread.join();
#ifndef _WIN32
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
#endif

  const std::string content = ReadFile(LogPath());
  std::set<std::string> seen;
  std::size_t start = 0;
  while (start < content.size()) {
    const std::size_t end = content.find("\r\n", start);
    ASSERT_NE(end, std::string::npos) << "unterminated line at " << start;
    const std::string line = content.substr(start, end - start);
    ASSERT_EQ(line.rfind(kStamp, 0), 0u) << line;
    ASSERT_TRUE(seen.insert(line.substr(sizeof kStamp - 1)).second) << "repeated: " << line;
    start = end + 2;
  }
  std::set<std::string> expected;
  for (int writer = 0; writer < kThreads + kOtherProcesses; ++writer)
    for (int line = 0; line < kLines; ++line)
      expected.insert("writer " + std::to_string(writer) + " line " + std::to_string(line) + padding);
  EXPECT_EQ(seen, expected);
}

}  // namespace

}  // namespace updater
