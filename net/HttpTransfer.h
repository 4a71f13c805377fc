// One HTTP or HTTPS GET, on a slot of the run's transfer service.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "net/HttpHead.h"
#include "net/TransferLimits.h"
#include "net/TransferWatch.h"

namespace updater {

class TransferService;

// Receives the answer of one transfer, on the thread that runs Perform.
class HttpBodyHandler {
 public:
  // Once, when the head of the final answer is in (redirections already
  // followed): its status, Content-Length and Content-Range (each when valid).
  // Returning false stops the transfer (HttpOutcome::Stopped).
  virtual bool OnHead(const HttpHead& head) = 0;

  // Each piece of the body, in order, after OnHead. Returning false stops the
  // transfer (a cancel, a failed write).
  virtual bool OnBody(const char* data, std::size_t size) = 0;

 protected:
  ~HttpBodyHandler() = default;
};

enum class HttpOutcome {
  Completed,  // the whole body arrived (as long as announced, when announced)
  Stopped,    // the handler or the stop check ended it
  Failed,     // the transfer failed: HttpResult::failure says how
};

// How a Failed transfer failed. None for Completed and Stopped.
enum class TransferFailure {
  None,
  Connect,             // the name did not resolve, or no connection could be made (a proxy's included)
  ProxyRefused,        // the proxy answered the tunnel's CONNECT with an error (HttpResult::status: 407 asks a login)
  ConnectTimedOut,     // the connection (name, TCP, TLS, a proxy's tunnel) not set up within connectTimeoutSeconds
  Stalled,             // once connected, nothing received for stallSeconds (ours or curl's low-speed limit)
  TooSlow,             // a window's average fell below the floor
  CertificateRefused,  // the server's certificate was not trusted
  DowngradeRefused,    // an https address redirected to another scheme
  TooManyRedirects,    // more redirections than followed (a loop among them)
  ShortBody,           // the final answer's body ended (closed or reset) before its announced length
  Network,             // any other failure of the connection or the protocol (reset, TLS, a bad answer)
  Local,               // no transfer could be started or driven here (no handle, out of memory)
};

struct HttpResult {
  HttpOutcome outcome = HttpOutcome::Failed;
  TransferFailure failure = TransferFailure::Local;  // None unless outcome is Failed
  long status = 0;     // status of the last answer received (the proxy's, for ProxyRefused); 0 when none arrived
  std::string reason;  // short English text for Failed (libcurl's words where it gave them); empty otherwise
  // The limit that fired: connectTimeoutSeconds for ConnectTimedOut,
  // stallSeconds for Stalled, slowWindowSeconds for TooSlow; 0 otherwise.
  int timeoutSeconds = 0;
};

// Usage: construct with the address, add header lines, Perform once.
//
// The request: "GET <object> HTTP/1.0"; a "Host:" line first (the added one
// when there is one, else curl's); the other added header lines in the order
// added, then "Pragma: no-cache" and "Cache-Control: no-cache" (each only if
// no header of that name is there yet); redirections followed (at most 10,
// http and https only); proxies from the usual environment variables
// (http_proxy, https_proxy, no_proxy), an https address through the proxy's
// tunnel (its answer to the CONNECT never reaches the handler; a refused one
// ends the transfer as Failed with ProxyRefused); TLS with certificate and host name
// checks; no content encoding asked for, so the body arrives as stored.
// From an https address only https redirections are followed: one to http
// (or anything else) ends the transfer as Failed with DowngradeRefused.
// Trusted certificates: the system's, or, as OpenSSL's own convention has
// it, the file named by SSL_CERT_FILE and the directory named by
// SSL_CERT_DIR (each replacing its own default) when set and not empty.
//
// Connections are kept alive and reused by later transfers of the same
// service (nginx keeps an HTTP/1.0 connection alive when asked with
// "Connection: Keep-Alive" and answering with a length); see TransferService.
//
// Time limits (TransferLimits, watched by TransferWatch and by curl):
// connection set-up beyond connectTimeoutSeconds ends the transfer as Failed
// (ConnectTimedOut); once connected, no byte received for stallSeconds (before
// the first byte: connectTimeoutSeconds + stallSeconds from the start, or
// stallSeconds after the request went out) as Failed (Stalled); either with a
// reason that begins "timed out". Slow retrieval: from the first byte
// received, every window of slowWindowSeconds must bring
// slowFloorBytesPerSecond on average, or the transfer ends as Failed
// (TooSlow) with a reason that begins "too slow". There is no limit on the
// whole duration.
//
// Threads: Perform runs on the calling thread and blocks until the transfer
// ends; the handler and the stop check are called on that thread. Separate
// objects may run on separate threads at the same time, on one service.
class HttpTransfer {
 public:
  explicit HttpTransfer(std::string url);
  HttpTransfer(const HttpTransfer&) = delete;
  HttpTransfer& operator=(const HttpTransfer&) = delete;

  // Adds "Name: value" unless a line with the same name (compared without
  // regard to case) has been added already.
  void AddHeaderIfNew(const std::string& line);

  void SetLimits(const TransferLimits& limits);

  // The service whose connections the transfer uses (it must outlive
  // Perform); null or never set: TransferService::Default().
  void SetService(TransferService* service);

  // Asked at least every 50 ms while the transfer runs, also while nothing
  // arrives; true ends it as Stopped. Lets another thread abort a stalled
  // transfer through a flag of its own.
  void SetStopCheck(std::function<bool()> stopRequested);

  // The header lines added so far, in order.
  const std::vector<std::string>& HeaderLines() const { return headerLines_; }

  // Runs the transfer. Call once.
  HttpResult Perform(HttpBodyHandler& handler);

 private:
  static std::size_t HeaderCallback(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t BodyCallback(char* data, std::size_t size, std::size_t count, void* self);
  bool TakeHeaderLine(const std::string& line);
  bool TakeBody(const char* data, std::size_t size);
  // Calls the handler's OnHead unless it was called already; false when the
  // handler stops the transfer.
  bool DeliverHead();
  void MarkActivity(std::size_t bytes);
  // The kind, limit and reason of a transfer that curl ended with `curlCode`
  // (a CURLcode other than CURLE_OK); `connected`: the last request's
  // connection had been set up; `errorText`: curl's words, maybe empty.
  void DescribeFailure(int curlCode, bool connected, const char* errorText, HttpResult& result) const;

  std::string url_;
  TransferService* service_ = nullptr;
  std::vector<std::string> headerLines_;
  TransferLimits limits_;
  std::function<bool()> stopRequested_;

  // Per transfer.
  HttpBodyHandler* handler_ = nullptr;
  HttpHead answer_;  // the head of the answer being received
  bool headDelivered_ = false;
  bool stoppedByHandler_ = false;
  std::uint64_t bodyBytes_ = 0;
  std::optional<TransferWatch> watch_;  // told of the head and body bytes of every answer
};

}  // namespace updater
