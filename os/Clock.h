// Time as the program sees it. Tests stand in a clock of their own.
#pragma once

#include <cstdint>
#include <ctime>

namespace updater {

class Clock {
 public:
  virtual ~Clock() = default;

  // Milliseconds from an arbitrary start, monotonic, 32-bit and wrapping:
  // differences are taken as unsigned 32-bit values. Any thread.
  virtual std::uint32_t TickCount() = 0;

  // The wall-clock time, for time stamps. Any thread.
  virtual std::time_t Now() = 0;

  // The real clock (CLOCK_MONOTONIC and time()). Lives for the whole process.
  static Clock& System();
};

}  // namespace updater
