// Fetching a run of a file's pieces from the file's mirrors through the
// run's own request path (FetchRequest: proxies, the system's certificate
// store, SSL_CERT_FILE, the transfer limits), one range request per run, and
// handing each piece over as it is complete, so the swarm checks and shares
// it. MirrorPace bounds the rate of all of a run's mirror requests together.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/fetch/FetchRequest.h"
#include "engine/swarm/PieceMap.h"
#include "engine/text/Message.h"

namespace updater {

// A rate shared by several fetching threads (a token bucket of a tenth of a
// second's bytes). Unlimited until SetRate gives one. Thread-safe.
class MirrorPace {
 public:
  // Bytes per second from now on; none: unlimited.
  void SetRate(std::optional<std::uint64_t> bytesPerSecond);
  std::optional<std::uint64_t> rate() const;
  // Accounts for `bytes` received, waiting (in steps of at most 50 ms,
  // asking `stop`) while the rate is exceeded. False when `stop` said so.
  bool Take(std::size_t bytes, const std::function<bool()>& stop);

 private:
  mutable std::mutex mutex_;
  std::optional<std::uint64_t> rate_;
  double tokens_ = 0;
  std::chrono::steady_clock::time_point refilled_ = std::chrono::steady_clock::now();
};

// One range request's worth: pieces `run` of a file, and where the file is.
struct MirrorJob {
  std::vector<std::string> urls;  // the entry's mirror addresses, in order
  FilePieces file;
  PieceRun run;
};

// How FetchRun ended.
struct MirrorEnd {
  int delivered = 0;      // pieces handed over, from the run's first on
  bool stopped = false;   // `stop` said so
  bool unwanted = false;  // ended early: the next piece was no longer wanted
  // When fewer than all were delivered and not stopped: the last address's
  // failure (FetchFailureText), for a line.
  std::optional<Message> failure;
};

// Fetches the pieces of `job` with "Range: bytes=<begin>-<end>" from the
// addresses in order: an address that fails (no 206 of exactly the asked
// range, or a 200 of the whole file when the range starts at 0, a broken
// transfer) passes the rest of the run to the next. Each complete piece
// goes to `deliver(piece, bytes)` on the calling thread; the bytes count
// against `pace`. Before each piece `wanted(piece)` is asked: false ends the
// run there (peers brought it meanwhile). One thread; several jobs may run
// at once on others.
MirrorEnd FetchRun(const MirrorJob& job, const FetchRoute& route, MirrorPace& pace,
                   const std::function<void(int, std::vector<char>)>& deliver, const std::function<bool(int)>& wanted,
                   const std::function<bool()>& stop);

}  // namespace updater
