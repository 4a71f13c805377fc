// What every system's clock shares: the monotonic and wall clocks of the
// standard library, and the calendar fields of a local time.
#include "os/Clock.h"

#include <chrono>

namespace updater {

// The local time of `when` (os/<system>/Clock.cpp: the system's thread-safe
// conversion); false when it cannot be converted.
bool SystemLocalTime(std::time_t when, std::tm* local);

namespace {

class SystemClock final : public Clock {
 public:
  std::uint32_t TickCount() override {
    // Wraps like a 32-bit millisecond counter: callers take unsigned differences.
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
  }

  std::time_t Now() override { return std::time(nullptr); }
};

}  // namespace

std::optional<CalendarTime> LocalCalendarTime(std::time_t when) {
  std::tm local{};
  if (!SystemLocalTime(when, &local)) return std::nullopt;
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
