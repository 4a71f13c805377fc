/*
 * Turns the limits into durations and a byte floor once, then judges the transfer from what
 * Received records: Check tests for silence first, then the rate window.
 */
#include "net/TransferWatch.h"

namespace updater {

namespace {

std::uint64_t FloorOfWindow(const TransferLimits& limits) {
  if (limits.slowWindowSeconds <= 0 || limits.slowFloorBytesPerSecond <= 0) return 0;
  // Both factors are widened first, so a 32-bit long cannot overflow; 60 s at 1000 bytes/s gives
  // 60000.
  return static_cast<std::uint64_t>(limits.slowWindowSeconds) *
         static_cast<std::uint64_t>(limits.slowFloorBytesPerSecond);
}

}  // namespace

TransferWatch::TransferWatch(const TransferLimits& limits, Clock::time_point started)
    : stallLimit_(limits.stallSeconds),
      setUpLimit_(limits.connectTimeoutSeconds),
      slowWindow_(limits.slowWindowSeconds),
      slowFloorBytes_(FloorOfWindow(limits)),
      started_(started) {}

void TransferWatch::Received(std::size_t bytes, Clock::time_point now) {
  lastByte_ = now;
  receivedBytes_ += bytes;
}

TransferWatch::Verdict TransferWatch::Check(Clock::time_point now) {
  if (stallLimit_.count() > 0) {
    const auto quietSince = lastByte_ ? *lastByte_ : started_;
    // With both limits at 30 s, silence ends the transfer 60 s after the start, or 30 s after the
    // latest byte.
    if (now - quietSince >= (lastByte_ ? stallLimit_ : stallLimit_ + setUpLimit_)) return Verdict::Stalled;
  }
  if (slowFloorBytes_ == 0 || !lastByte_) return Verdict::Running;
  if (!windowStart_) {
    windowStart_ = now;
    windowStartBytes_ = 0;
  } else if (now - *windowStart_ >= slowWindow_) {
    // The floor does not grow when a check comes late: a window closed at 75 s still needs only
    // 60000 bytes.
    if (receivedBytes_ - windowStartBytes_ < slowFloorBytes_) return Verdict::TooSlow;
    windowStart_ = now;
    windowStartBytes_ = receivedBytes_;
  }
  return Verdict::Running;
}

}  // namespace updater
