#include "os/Clock.h"

#include <windows.h>

namespace updater {

namespace {

class SystemClock final : public Clock {
 public:
  // Wraps like a 32-bit millisecond counter: callers take unsigned differences.
  std::uint32_t TickCount() override { return static_cast<std::uint32_t>(GetTickCount64()); }

  std::time_t Now() override { return std::time(nullptr); }
};

}  // namespace

std::optional<CalendarTime> LocalCalendarTime(std::time_t when) {
  std::tm local{};
  if (localtime_s(&local, &when) != 0) return std::nullopt;
  CalendarTime time;
  time.year = static_cast<std::int64_t>(local.tm_year) + 1900;
  time.month = local.tm_mon + 1;
  time.day = local.tm_mday;
  time.weekday = local.tm_wday;
  time.hour = local.tm_hour;
  time.minute = local.tm_min;
  time.second = local.tm_sec;
  return time;
}

Clock& Clock::System() {
  // Never destroyed, so threads still running at exit can keep using it.
  static SystemClock* const clock = new SystemClock;
  return *clock;
}

}  // namespace updater
