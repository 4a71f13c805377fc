#include "net/HttpTransfer.h"

#include <curl/curl.h>
#include <strings.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <utility>

#include "net/SystemNetwork.h"
#include "net/TransferService.h"

namespace updater {

namespace {

// curl's receive buffer: one recv() takes up to this much of what has arrived.
constexpr long kBufferBytes = 1024 * 1024;
// The longest wait between two looks at the stop check and the stall clock, so both are noticed
// soon even when the network is silent.
constexpr int kPollMilliseconds = 50;

bool HasName(const std::string& line, const std::string& name) {
  return line.size() > name.size() && line[name.size()] == ':' &&
         strncasecmp(line.data(), name.data(), name.size()) == 0;
}

std::string NameOf(const std::string& line) { return line.substr(0, line.find(':')); }

// Appends `line` unless `lines` holds a line with the same header name.
void AppendHeaderIfNew(std::vector<std::string>& lines, const std::string& line) {
  const std::string name = NameOf(line);
  for (const std::string& present : lines) {
    if (HasName(present, name)) return;
  }
  lines.push_back(line);
}

bool IsSecure(const std::string& url) { return strncasecmp(url.c_str(), "https://", 8) == 0; }

struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// The request's header lines as curl's list: `lines`, then the no-cache pair
// unless named already. Null when out of memory (the list is never empty).
HeaderList MakeHeaderList(std::vector<std::string> lines) {
  for (const char* line : {"Pragma: no-cache", "Cache-Control: no-cache"}) AppendHeaderIfNew(lines, line);
  HeaderList list;
  for (const std::string& line : lines) {
    curl_slist* const grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) return nullptr;
    if (!list) list.reset(grown);  // later lines grow the list in place: its head stays
  }
  return list;
}

// The slot's easy handle in its multi handle for the length of one transfer:
// added by the constructor, removed by the destructor on every path out.
class MultiMembership {
 public:
  MultiMembership(CURLM* multi, CURL* easy)
      : multi_(multi), easy_(easy), added_(curl_multi_add_handle(multi, easy) == CURLM_OK) {}
  ~MultiMembership() {
    if (added_) curl_multi_remove_handle(multi_, easy_);
  }
  MultiMembership(const MultiMembership&) = delete;
  MultiMembership& operator=(const MultiMembership&) = delete;

  bool added() const { return added_; }

 private:
  CURLM* const multi_;
  CURL* const easy_;
  const bool added_;
};

// Whether the request under way has its connection set up (name, TCP, TLS,
// a proxy's tunnel): curl says so before it sends a request, and a new name
// look-up or socket starts a connection again (a redirection to another
// server). A curl time-out before it is the connection's limit, one after it
// curl's low-speed limit (a stall).
struct ConnectionPhase {
  bool connected = false;

  static int OnLookUp(void*, void*, void* self) {
    static_cast<ConnectionPhase*>(self)->connected = false;
    return 0;
  }
  static int OnSocket(void* self, curl_socket_t, curlsocktype) {
    static_cast<ConnectionPhase*>(self)->connected = false;
    return CURL_SOCKOPT_OK;
  }
  static int OnRequestReady(void* self, char*, char*, int, int) {
    static_cast<ConnectionPhase*>(self)->connected = true;
    return CURL_PREREQFUNC_OK;
  }
};

// The options of one GET of `url` but the body and head callbacks: the
// request, redirections, TLS checks, the system's settings and the limits.
void SetUpRequest(CURL* handle, const std::string& url, curl_slist* headers, const TransferLimits& limits,
                  TransferService& service, char* errorText, ConnectionPhase* phase) {
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  // No downgrade: what an https address names stays under TLS.
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, IsSecure(url) ? "https" : "http,https");
  // A proxy's answer to the tunnel's CONNECT is not the server's head: a
  // refused tunnel ends the transfer (ProxyRefused), an opened one is passed over.
  curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  SystemNetwork::ConfigureTransfer(handle, service, url);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, limits.connectTimeoutSeconds);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, limits.stallSeconds);
  curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kBufferBytes);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(handle, CURLOPT_RESOLVER_START_FUNCTION, &ConnectionPhase::OnLookUp);
  curl_easy_setopt(handle, CURLOPT_RESOLVER_START_DATA, static_cast<void*>(phase));
  curl_easy_setopt(handle, CURLOPT_SOCKOPTFUNCTION, &ConnectionPhase::OnSocket);
  curl_easy_setopt(handle, CURLOPT_SOCKOPTDATA, static_cast<void*>(phase));
  curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, &ConnectionPhase::OnRequestReady);
  curl_easy_setopt(handle, CURLOPT_PREREQDATA, static_cast<void*>(phase));
}

// How the loop that drives one transfer ended.
struct LoopEnd {
  enum class Kind { Finished, StopChecked, Watched, MultiFailed } kind = Kind::Finished;
  CURLcode code = CURLE_OK;                                          // Finished: curl's result
  TransferWatch::Verdict verdict = TransferWatch::Verdict::Running;  // Watched: which limit
  CURLMcode multiCode = CURLM_OK;                                    // MultiFailed
};

// Drives the transfer of `handle` until curl finishes it, the stop check asks
// for an end or the watch gives its verdict; polls at least every 50 ms.
LoopEnd DriveTransfer(CURLM* multi, CURL* handle, const std::function<bool()>& stopRequested, TransferWatch& watch) {
  LoopEnd end;
  for (;;) {
    int running = 0;
    end.multiCode = curl_multi_perform(multi, &running);
    if (end.multiCode != CURLM_OK) break;
    if (running == 0) {
      int queued = 0;
      end.code = CURLE_FAILED_INIT;
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == handle) end.code = message->data.result;
      }
      return end;
    }
    if (stopRequested && stopRequested()) {
      end.kind = LoopEnd::Kind::StopChecked;
      return end;
    }
    end.verdict = watch.Check(TransferWatch::Clock::now());
    if (end.verdict != TransferWatch::Verdict::Running) {
      end.kind = LoopEnd::Kind::Watched;
      return end;
    }
    end.multiCode = curl_multi_poll(multi, nullptr, 0, kPollMilliseconds, nullptr);
    if (end.multiCode != CURLM_OK) break;
  }
  end.kind = LoopEnd::Kind::MultiFailed;
  return end;
}

// The failure of a transfer the watch ended (Stalled or TooSlow).
void DescribeWatchedEnd(TransferWatch::Verdict verdict, const TransferLimits& limits, HttpResult& result) {
  if (verdict == TransferWatch::Verdict::Stalled) {
    result.failure = TransferFailure::Stalled;
    result.timeoutSeconds = static_cast<int>(limits.stallSeconds);
    result.reason = "timed out: nothing received for " + std::to_string(limits.stallSeconds) + " s";
    return;
  }
  result.failure = TransferFailure::TooSlow;
  result.timeoutSeconds = static_cast<int>(limits.slowWindowSeconds);
  result.reason = "too slow: less than " + std::to_string(limits.slowFloorBytesPerSecond) + " bytes/s over " +
                  std::to_string(limits.slowWindowSeconds) + " s";
}

// The kind of failure a finished transfer's code names. `shortOfLength`: the
// final answer's head announced a length the body did not reach.
TransferFailure FailureOf(CURLcode code, bool secure, bool connected, bool shortOfLength) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return TransferFailure::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return connected ? TransferFailure::Stalled : TransferFailure::ConnectTimedOut;
    case CURLE_PEER_FAILED_VERIFICATION:
      return TransferFailure::CertificateRefused;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return secure ? TransferFailure::DowngradeRefused : TransferFailure::Network;
    case CURLE_TOO_MANY_REDIRECTS:
      return TransferFailure::TooManyRedirects;
    case CURLE_PARTIAL_FILE:
      return TransferFailure::ShortBody;
    case CURLE_RECV_ERROR:  // a reset in the middle of the body
      return shortOfLength ? TransferFailure::ShortBody : TransferFailure::Network;
    case CURLE_OUT_OF_MEMORY:
    case CURLE_FAILED_INIT:
      return TransferFailure::Local;
    default:
      return TransferFailure::Network;
  }
}

}  // namespace

HttpTransfer::HttpTransfer(std::string url) : url_(std::move(url)) {}

void HttpTransfer::AddHeaderIfNew(const std::string& line) { AppendHeaderIfNew(headerLines_, line); }

void HttpTransfer::SetLimits(const TransferLimits& limits) { limits_ = limits; }

void HttpTransfer::SetService(TransferService* service) { service_ = service; }

void HttpTransfer::SetStopCheck(std::function<bool()> stopRequested) { stopRequested_ = std::move(stopRequested); }

std::size_t HttpTransfer::HeaderCallback(char* data, std::size_t size, std::size_t count, void* self) {
  const std::size_t bytes = size * count;
  static_cast<HttpTransfer*>(self)->MarkActivity(bytes);
  return static_cast<HttpTransfer*>(self)->TakeHeaderLine(std::string(data, bytes)) ? bytes : 0;
}

std::size_t HttpTransfer::BodyCallback(char* data, std::size_t size, std::size_t count, void* self) {
  const std::size_t bytes = size * count;
  static_cast<HttpTransfer*>(self)->MarkActivity(bytes);
  return static_cast<HttpTransfer*>(self)->TakeBody(data, bytes) ? bytes : 0;
}

void HttpTransfer::MarkActivity(std::size_t bytes) { watch_->Received(bytes, TransferWatch::Clock::now()); }

// The flag is set before the handler is called, so OnHead runs at most once per Perform. False
// means the handler refused the head, and the callbacks pass that on to curl as an abort.
bool HttpTransfer::DeliverHead() {
  if (headDelivered_) return true;
  headDelivered_ = true;
  if (handler_->OnHead(answer_)) return true;
  stoppedByHandler_ = true;
  return false;
}

bool HttpTransfer::TakeHeaderLine(const std::string& line) {
  if (!answer_.TakeLine(line)) return true;

  // End of one answer's head.
  const long status = answer_.status;
  if (status >= 100 && status < 200) return true;
  const bool followed = answer_.hasLocation && ((status >= 300 && status <= 303) || status == 307 || status == 308);
  if (followed) return true;
  return DeliverHead();
}

bool HttpTransfer::TakeBody(const char* data, std::size_t size) {
  // Usually the end of the head has done this already; the call here keeps OnHead ahead of the
  // first OnBody in any case.
  if (!DeliverHead()) return false;
  if (size == 0) return true;
  bodyBytes_ += size;
  if (!handler_->OnBody(data, size)) {
    stoppedByHandler_ = true;
    return false;
  }
  return true;
}

void HttpTransfer::DescribeFailure(int curlCode, bool connected, const char* errorText, HttpResult& result) const {
  const auto code = static_cast<CURLcode>(curlCode);
  const bool shortOfLength = headDelivered_ && answer_.contentLength && bodyBytes_ < *answer_.contentLength;
  result.failure = FailureOf(code, IsSecure(url_), connected, shortOfLength);
  if (result.failure == TransferFailure::ConnectTimedOut) {
    result.timeoutSeconds = static_cast<int>(limits_.connectTimeoutSeconds);
  } else if (result.failure == TransferFailure::Stalled) {
    result.timeoutSeconds = static_cast<int>(limits_.stallSeconds);
  }
  if (code == CURLE_PARTIAL_FILE && answer_.contentLength) {
    result.reason = "the body ended after " + std::to_string(bodyBytes_) + " of " +
                    std::to_string(*answer_.contentLength) + " bytes";
  } else if (code == CURLE_OPERATION_TIMEDOUT) {
    result.reason = errorText[0] != '\0' ? std::string("timed out: ") + errorText : std::string("timed out");
  } else {
    result.reason = errorText[0] != '\0' ? std::string(errorText) : curl_easy_strerror(code);
  }
}

HttpResult HttpTransfer::Perform(HttpBodyHandler& handler) {
  handler_ = &handler;
  answer_ = HttpHead();
  headDelivered_ = false;
  stoppedByHandler_ = false;
  bodyBytes_ = 0;

  HttpResult result;
  TransferService& service = service_ != nullptr ? *service_ : TransferService::Default();
  const TransferService::Lease slot = service.Borrow();
  if (!slot) {
    result.reason = "cannot create a transfer handle";
    return result;
  }
  const HeaderList headers = MakeHeaderList(headerLines_);
  if (!headers) {
    result.reason = "out of memory";
    return result;
  }
  char errorText[CURL_ERROR_SIZE] = {};  // the slot forgets it when it is given back
  ConnectionPhase phase;
  CURL* const handle = static_cast<CURL*>(slot.easy());
  SetUpRequest(handle, url_, headers.get(), limits_, service, errorText, &phase);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &HttpTransfer::HeaderCallback);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &HttpTransfer::BodyCallback);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);

  watch_.emplace(limits_, TransferWatch::Clock::now());
  CURLM* const multi = static_cast<CURLM*>(slot.multi());
  const MultiMembership membership(multi, handle);
  if (!membership.added()) {
    result.reason = "cannot start the transfer";
    return result;
  }
  const LoopEnd end = DriveTransfer(multi, handle, stopRequested_, *watch_);
  if (end.kind == LoopEnd::Kind::MultiFailed) {
    result.reason = curl_multi_strerror(end.multiCode);
    return result;
  }
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  result.status = status != 0 ? status : answer_.status;

  if (end.kind == LoopEnd::Kind::StopChecked || stoppedByHandler_) {
    result.outcome = HttpOutcome::Stopped;
    result.failure = TransferFailure::None;
  } else if (end.kind == LoopEnd::Kind::Watched) {
    DescribeWatchedEnd(end.verdict, limits_, result);
  } else if (end.code == CURLE_OK) {
    if (answer_.status == 0) answer_.status = result.status;
    result.outcome = DeliverHead() ? HttpOutcome::Completed : HttpOutcome::Stopped;
    result.failure = TransferFailure::None;
  } else {
    DescribeFailure(end.code, phase.connected, errorText, result);
    // An https address through a proxy that refused the tunnel: the proxy's
    // status says why (a 407 asks for a login), not the network.
    long proxyStatus = 0;
    curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &proxyStatus);
    if (proxyStatus >= 300 && !headDelivered_) {
      result.failure = TransferFailure::ProxyRefused;
      result.status = proxyStatus;
    }
  }
  return result;
}

}  // namespace updater
