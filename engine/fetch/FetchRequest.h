// How every GET of a run is asked and how its failure is told: the request
// lines, the run's limits and connections, a stop check (FetchRequest); the
// one collector of a small answer held in memory (CappedBody); the one log
// line of a failed fetch (FetchFailureText). The manifest and its signature,
// a file's download and a delta's block index and ranges all go through here.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/text/Message.h"
#include "net/HttpTransfer.h"
#include "net/TransferLimits.h"
#include "os/SystemError.h"

namespace updater {

class TransferService;

// The header lines a request carries before any line of its own.
enum class RequestLines {
  // The lines the original client sent, in its order: Accept, Accept-Language,
  // "Host: <the address's host>", "Connection: Keep-Alive", its browser
  // User-Agent. Manifest accepts XML; File accepts a zip archive as well.
  Manifest,
  File,
  // "Connection: Keep-Alive" only: the block index and the ranges of a delta,
  // which the original client never asked for.
  Plain,
};

// What every request of a task shares: the run's limits and its transfer
// service. A value; the service is borrowed (null: TransferService::Default()).
struct FetchRoute {
  TransferLimits limits;
  TransferService* service = nullptr;
};

// One GET of `url`, set up from the route: construct, AddLine for a range,
// Perform once. `stopRequested` is asked at least every 50 ms while the
// transfer runs (HttpTransfer::SetStopCheck); true ends it as Stopped. Not
// for anything but these fetches: every line it sends is fixed here.
//
// A server that is busy for a moment is asked again: a 503 whose Retry-After
// (seconds, or an HTTP-date) asks for at most kMaxRetryDelay is not handed to
// the handler; after that wait the same request goes out again, at most
// kMaxRetries times. Any other 503 (no Retry-After, a longer one, the retries
// used up) reaches the handler as any answer does. The stop check is asked
// every 50 ms while waiting, too: true ends the fetch as Stopped at once.
// Threads: as HttpTransfer (one thread; separate requests on separate threads).
class FetchRequest {
 public:
  static constexpr int kMaxRetryDelaySeconds = 30;
  static constexpr int kMaxRetries = 3;

  FetchRequest(const std::string& url, RequestLines lines, const FetchRoute& route,
               std::function<bool()> stopRequested);
  ~FetchRequest();

  // Adds a line after the set ones ("RANGE: bytes=<held>-").
  void AddLine(const std::string& line);
  const std::vector<std::string>& HeaderLines() const;

  HttpResult Perform(HttpBodyHandler& handler);

 private:
  std::string url_;
  FetchRoute route_;
  std::function<bool()> stopRequested_;
  std::unique_ptr<HttpTransfer> transfer_;
};

// Collects the body of a 200 answer in memory, at most `maxBytes` of it: an
// answer announcing more, or bringing more, stops the transfer (tooLong); an
// answer of another status stops it at its head. `stopRequested` (when
// given) is asked before each piece, so a cancel ends the transfer at once.
class CappedBody final : public HttpBodyHandler {
 public:
  explicit CappedBody(std::size_t maxBytes, std::function<bool()> stopRequested = {});

  bool OnHead(const HttpHead& head) override;
  bool OnBody(const char* data, std::size_t size) override;

  long status() const { return status_; }  // 0 until a head arrived
  bool tooLong() const { return tooLong_; }
  std::size_t size() const { return bytes_.size(); }
  // The body, moved out: a large manifest is not held twice.
  std::string TakeBytes() { return std::move(bytes_); }

 private:
  const std::size_t maxBytes_;
  const std::function<bool()> stopRequested_;
  long status_ = 0;
  bool tooLong_ = false;
  std::string bytes_;
};

// The log line of a failed fetch of `url`, in the one form of docs/logging.md
// (the line as it always was, then its cause, WithCause):
//  - a transfer that failed (`result.outcome` Failed, or Stopped by the
//    receiving side): a refused certificate, an https address redirected
//    elsewhere, a transfer too slow each have their line, which names
//    libcurl's reason already; anything else is "下载文件<url> 失败！" with
//    the transfer's cause (CauseOf: the stall, the time-out, the redirect
//    loop, the error status, the network's words);
//  - an answer whose status the fetch does not take: "下载文件<url> 失败，
//    返回状态<status> ！", for a 407 with the cause that the proxy asks for
//    a login;
//  - a local file that failed (the partial download, its copy):
//    "下载文件<url> 失败！" with the file, the operation and the system's
//    words, never worded as the server's. An error number of 0 (no system
//    error known) adds no cause.
// The address is shown without its password (WithoutPasswords). Pure; any
// thread.
Message FetchFailureText(const std::string& url, const HttpResult& result);
Message FetchFailureText(const std::string& url, long status);
Message FetchFailureText(const std::string& url, const SystemError& local);

}  // namespace updater
