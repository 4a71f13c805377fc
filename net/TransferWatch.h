// The time limits of one transfer watched as it runs: a stall and a slow
// retrieval (TransferLimits). HttpTransfer asks at every turn of its loop.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "net/TransferLimits.h"

namespace updater {

// Stall: no byte received for stallSeconds ends the transfer; before the
// first byte the connection set-up may take its own limit on top
// (connectTimeoutSeconds + stallSeconds from the start). 0 turns it off.
// Slow retrieval: from the first check after the first byte, every window of
// slowWindowSeconds must bring slowWindowSeconds * slowFloorBytesPerSecond
// bytes (the first window also counts what came before it); 0 in either
// turns it off.
//
// Pure: the caller tells it the time, so it is tested without a clock or a
// server. One object per transfer, on the transfer's thread. Not an overall
// limit: a transfer that keeps moving fast enough runs as long as it takes.
class TransferWatch {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Verdict {
    Running,
    Stalled,  // nothing received for the stall limit
    TooSlow,  // a window brought less than its floor
  };

  TransferWatch(const TransferLimits& limits, Clock::time_point started);

  // `bytes` arrived at `now`: head or body, of any answer (redirections too).
  void Received(std::size_t bytes, Clock::time_point now);

  // The verdict at `now`; after Stalled or TooSlow the transfer is to end.
  Verdict Check(Clock::time_point now);

 private:
  const std::chrono::seconds stallLimit_;
  const std::chrono::seconds setUpLimit_;
  const std::chrono::seconds slowWindow_;
  const std::uint64_t slowFloorBytes_;  // a window's floor; 0 when not checked
  const Clock::time_point started_;
  std::optional<Clock::time_point> lastByte_;
  std::uint64_t receivedBytes_ = 0;
  std::optional<Clock::time_point> windowStart_;  // from the first check after the first byte
  std::uint64_t windowStartBytes_ = 0;
};

}  // namespace updater
