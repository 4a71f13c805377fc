// The update log's fixture, for its portable tests (UpdateLogTest.cpp) and
// those only Linux can run (linux/UpdateLogOnLinuxTest.cpp): a log file in a
// temporary directory, a clock fixed on one moment, and TZ set to UTC.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <set>
#include <string>

#include "engine/log/UpdateLog.h"
#include "os/Clock.h"
#include "tests/support/EnvironmentVariable.h"
#include "tests/support/FileContents.h"
#include "tests/support/TemporaryDirectory.h"

namespace updater {

class UpdateLogTest : public testing::Test {
 protected:
  // 4 August 2016, 15:30:00 UTC.
  static constexpr std::time_t kAugustFourth = 1470324600;
  static constexpr char kStamp[] = "[2016-August-04 Thursday, 15:30:00] ";
  // Writers of ConcurrentWriters tests, and the lines each writes.
  static constexpr int kWriters = 8;
  static constexpr int kLines = 200;

  class FixedClock : public Clock {
   public:
    explicit FixedClock(std::time_t now) : now_(now) {}
    std::uint32_t TickCount() override { return 0; }
    std::time_t Now() override { return now_; }

   private:
    std::time_t now_;
  };

  UpdateLogTest() : savedZone_(EnvironmentValue("TZ")) { SetTimeZone("UTC"); }
  ~UpdateLogTest() override { SetTimeZone(savedZone_ ? savedZone_->c_str() : nullptr); }

  std::string LogPath() const { return temporary_.File("update.log"); }

  // The line `line` of writer `writer`, long enough that a torn write shows.
  static std::string WriterLine(int writer, int line) {
    return "writer " + std::to_string(writer) + " line " + std::to_string(line) + std::string(300, '.');
  }
  // Writes every line of `writer` through a log of its own.
  void WriteLines(int writer) {
    UpdateLog log(LogPath(), clock_);
    for (int line = 0; line < kLines; ++line) log.Log(WriterLine(writer, line));
  }
  // The log holds every line of writers 0 to `writers` - 1 once, each whole
  // with its stamp and line end.
  void ExpectEveryLineOnce(int writers) const {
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
    for (int writer = 0; writer < writers; ++writer)
      for (int line = 0; line < kLines; ++line) expected.insert(WriterLine(writer, line));
    EXPECT_EQ(seen, expected);
  }

  TemporaryDirectory temporary_{"log-test"};
  FixedClock clock_{kAugustFourth};

 private:
  std::optional<std::string> savedZone_;
};

}  // namespace updater
