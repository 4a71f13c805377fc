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

Clock& Clock::System() {
  // Never destroyed, so threads still running at exit can keep using it.
  static SystemClock* const clock = new SystemClock;
  return *clock;
}

}  // namespace updater
