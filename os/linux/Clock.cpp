#include "os/Clock.h"

#include <time.h>

namespace updater {

namespace {

class SystemClock final : public Clock {
 public:
  std::uint32_t TickCount() override {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Wraps like a 32-bit millisecond counter: callers take unsigned differences.
    const std::uint64_t milliseconds =
        static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(milliseconds);
  }

  std::time_t Now() override { return std::time(nullptr); }
};

}  // namespace

std::optional<CalendarTime> LocalCalendarTime(std::time_t when) {
  std::tm local{};
  if (localtime_r(&when, &local) == nullptr) return std::nullopt;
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
