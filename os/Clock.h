// Time as the program sees it. Tests stand in a clock of their own.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>

namespace updater {

class Clock {
 public:
  virtual ~Clock() = default;

  // Milliseconds from an arbitrary start, monotonic, 32-bit and wrapping:
  // differences are taken as unsigned 32-bit values. Any thread.
  virtual std::uint32_t TickCount() = 0;

  // The wall-clock time, for time stamps. Any thread.
  virtual std::time_t Now() = 0;

  // The real clock (the system's monotonic clock and time()). Lives for the
  // whole process.
  static Clock& System();
};

// A wall-clock time as a calendar reads it. Numbers only: names of months and
// days are the caller's (in the language it writes).
struct CalendarTime {
  std::int64_t year = 0;  // e.g. 2016
  int month = 0;          // 1 (January) to 12
  int day = 0;            // of the month, 1 to 31
  int weekday = 0;        // 0 (Sunday) to 6 (Saturday)
  int hour = 0;           // 0 to 23
  int minute = 0;         // 0 to 59
  int second = 0;         // 0 to 60 (a leap second, where the zone rules count one)
};

// `when` (as Clock::Now gives it) in the local time zone: the system's, or the
// one TZ names as the process had it when the zone was first read. Nothing
// when it cannot be converted (a year beyond the calendar's range). Any thread.
std::optional<CalendarTime> LocalCalendarTime(std::time_t when);

}  // namespace updater
