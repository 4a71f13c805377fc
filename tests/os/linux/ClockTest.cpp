#include "os/Clock.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <limits>
#include <optional>
#include <string>

#include "tests/support/EnvironmentVariable.h"

namespace updater {

namespace {

// 2016-08-04 15:30:00 UTC, a Thursday.
constexpr std::time_t kAugustFourth = 1470324600;

// Sets TZ and has the zone read again; puts the process's own back when it goes.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    zone_.emplace("TZ", zone);
    tzset();
  }
  ~TimeZone() {
    zone_.reset();
    tzset();
  }
  TimeZone(const TimeZone&) = delete;
  TimeZone& operator=(const TimeZone&) = delete;

 private:
  std::optional<ScopedEnvironmentVariable> zone_;
};

struct LocalTimeCase {
  const char* name;
  const char* zone;  // POSIX zone rules: no zone database needed
  std::time_t when;
  CalendarTime expected;
};

TEST(ClockTest, LocalCalendarTimeFollowsTheZone) {
  // POSIX zones count westward: CST-8 is eight hours ahead of UTC. Nine hours after 15:30 is 00:30
  // UTC on August 5, so the local time is 08:30. EST+5EDT gives 11:30 in August, four hours
  // behind, and five hours behind in December.
  const LocalTimeCase cases[] = {
      {"Epoch", "UTC0", 0, {1970, 1, 1, 4, 0, 0, 0}},
      {"Utc", "UTC0", kAugustFourth, {2016, 8, 4, 4, 15, 30, 0}},
      {"EastIntoTheNextDay", "CST-8", kAugustFourth + 9 * 3600, {2016, 8, 5, 5, 8, 30, 0}},
      {"WestIntoThePreviousYear", "AAA+1", 0, {1969, 12, 31, 3, 23, 0, 0}},
      {"SummerTime", "EST+5EDT,M3.2.0,M11.1.0", kAugustFourth, {2016, 8, 4, 4, 11, 30, 0}},
      {"WinterTime", "EST+5EDT,M3.2.0,M11.1.0", kAugustFourth + 120 * 86400 + 59, {2016, 12, 2, 5, 10, 30, 59}},
      {"LeapDay", "UTC0", 1456704000, {2016, 2, 29, 1, 0, 0, 0}},
  };
  for (const LocalTimeCase& row : cases) {
    SCOPED_TRACE(row.name);
    const TimeZone zone(row.zone);
    const std::optional<CalendarTime> local = LocalCalendarTime(row.when);
    ASSERT_TRUE(local.has_value());
    EXPECT_EQ(local->year, row.expected.year);
    EXPECT_EQ(local->month, row.expected.month);
    EXPECT_EQ(local->day, row.expected.day);
    EXPECT_EQ(local->weekday, row.expected.weekday);
    EXPECT_EQ(local->hour, row.expected.hour);
    EXPECT_EQ(local->minute, row.expected.minute);
    EXPECT_EQ(local->second, row.expected.second);
  }
}

TEST(ClockTest, ATimeBeyondTheCalendarHasNoLocalCalendarTime) {
  const TimeZone zone("UTC0");
  // The year of the largest 64-bit time does not fit the int of struct tm, so the conversion has
  // to report failure.
  EXPECT_FALSE(LocalCalendarTime(std::numeric_limits<std::time_t>::max()).has_value());
}

}  // namespace

}  // namespace updater
