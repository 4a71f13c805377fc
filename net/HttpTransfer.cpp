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
constexpr int kPollMilliseconds = 50;

bool HasName(const std::string& line, const std::string& name) {
  return line.size() > name.size() && line[name.size()] == ':' &&
         strncasecmp(line.data(), name.data(), name.size()) == 0;
}

std::string NameOf(const std::string& line) {
  return line.substr(0, line.find(':'));
}

// Appends `line` unless `lines` holds a line with the same header name.
void AppendHeaderIfNew(std::vector<std::string>& lines, const std::string& line) {
  const std::string name = NameOf(line);
  for (const std::string& present : lines) {
    if (HasName(present, name)) return;
  }
  lines.push_back(line);
}

struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

HttpTransfer::HttpTransfer(std::string url) : url_(std::move(url)) {}

void HttpTransfer::AddHeaderIfNew(const std::string& line) { AppendHeaderIfNew(headerLines_, line); }

void HttpTransfer::SetLimits(const TransferLimits& limits) { limits_ = limits; }

void HttpTransfer::SetService(TransferService* service) { service_ = service; }

void HttpTransfer::SetStopCheck(std::function<bool()> stopRequested) {
  stopRequested_ = std::move(stopRequested);
}

std::size_t HttpTransfer::HeaderCallback(char* data, std::size_t size, std::size_t count,
                                         void* self) {
  const std::size_t bytes = size * count;
  static_cast<HttpTransfer*>(self)->MarkActivity(bytes);
  return static_cast<HttpTransfer*>(self)->TakeHeaderLine(std::string(data, bytes)) ? bytes : 0;
}

std::size_t HttpTransfer::BodyCallback(char* data, std::size_t size, std::size_t count,
                                       void* self) {
  const std::size_t bytes = size * count;
  static_cast<HttpTransfer*>(self)->MarkActivity(bytes);
  return static_cast<HttpTransfer*>(self)->TakeBody(data, bytes) ? bytes : 0;
}

void HttpTransfer::MarkActivity(std::size_t bytes) {
  lastActivity_ = std::chrono::steady_clock::now();
  receivedBytes_ += bytes;
}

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
  const bool followed =
      answer_.hasLocation && ((status >= 300 && status <= 303) || status == 307 || status == 308);
  if (followed) return true;
  return DeliverHead();
}

bool HttpTransfer::TakeBody(const char* data, std::size_t size) {
  if (!DeliverHead()) return false;
  if (size == 0) return true;
  bodyBytes_ += size;
  if (!handler_->OnBody(data, size)) {
    stoppedByHandler_ = true;
    return false;
  }
  return true;
}

namespace {

// The kind of failure a finished transfer's code names.
TransferFailure FailureOf(CURLcode code, bool secure) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return TransferFailure::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return TransferFailure::ConnectTimedOut;
    case CURLE_PEER_FAILED_VERIFICATION:
      return TransferFailure::CertificateRefused;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return secure ? TransferFailure::DowngradeRefused : TransferFailure::Network;
    case CURLE_TOO_MANY_REDIRECTS:
      return TransferFailure::TooManyRedirects;
    case CURLE_PARTIAL_FILE:
      return TransferFailure::ShortBody;
    case CURLE_OUT_OF_MEMORY:
    case CURLE_FAILED_INIT:
      return TransferFailure::Local;
    default:
      return TransferFailure::Network;
  }
}

}  // namespace

HttpResult HttpTransfer::Perform(HttpBodyHandler& handler) {
  handler_ = &handler;
  answer_ = HttpHead();
  headDelivered_ = false;
  stoppedByHandler_ = false;
  bodyBytes_ = 0;

  HttpResult result;
  char errorText[CURL_ERROR_SIZE] = {};  // the slot forgets it when it is given back
  TransferService& service = service_ != nullptr ? *service_ : TransferService::Default();
  const TransferService::Lease slot = service.Borrow();
  if (!slot) {
    result.reason = "cannot create a transfer handle";
    return result;
  }
  CURLM* const multi = static_cast<CURLM*>(slot.multi());

  std::vector<std::string> lines = headerLines_;
  for (const char* line : {"Pragma: no-cache", "Cache-Control: no-cache"}) AppendHeaderIfNew(lines, line);
  curl_slist* rawList = nullptr;
  for (const std::string& line : lines) {
    curl_slist* grown = curl_slist_append(rawList, line.c_str());
    if (grown == nullptr) {
      curl_slist_free_all(rawList);
      result.reason = "out of memory";
      return result;
    }
    rawList = grown;
  }
  std::unique_ptr<curl_slist, ListDeleter> list(rawList);

  CURL* const handle = static_cast<CURL*>(slot.easy());
  curl_easy_setopt(handle, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  // No downgrade: what an https address names stays under TLS.
  const bool secure = strncasecmp(url_.c_str(), "https://", 8) == 0;
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  SystemNetwork::ConfigureTransfer(handle, service, url_);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, limits_.connectTimeoutSeconds);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, limits_.stallSeconds);
  curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kBufferBytes);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &HttpTransfer::HeaderCallback);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &HttpTransfer::BodyCallback);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);

  if (curl_multi_add_handle(multi, handle) != CURLM_OK) {
    result.reason = "cannot start the transfer";
    return result;
  }

  // Besides curl's own low-speed check (an average), a stall is measured
  // exactly: no byte for stallSeconds. Before the first byte the connection
  // set-up may take its own limit on top.
  using SteadyClock = std::chrono::steady_clock;
  const auto started = SteadyClock::now();
  const std::chrono::seconds stallLimit(limits_.stallSeconds);
  const std::chrono::seconds setUpLimit(limits_.connectTimeoutSeconds);
  lastActivity_.reset();
  receivedBytes_ = 0;
  const bool slowChecked = limits_.slowWindowSeconds > 0 && limits_.slowFloorBytesPerSecond > 0;
  const std::chrono::seconds slowWindow(limits_.slowWindowSeconds);
  const std::uint64_t slowFloorBytes = slowChecked ? static_cast<std::uint64_t>(limits_.slowWindowSeconds) *
                                                         static_cast<std::uint64_t>(limits_.slowFloorBytesPerSecond)
                                                   : 0;
  std::optional<SteadyClock::time_point> windowStart;  // from the first byte
  std::uint64_t windowStartBytes = 0;
  bool stopChecked = false;
  bool stalled = false;
  bool slow = false;
  CURLcode code = CURLE_OK;
  for (;;) {
    int running = 0;
    CURLMcode multiCode = curl_multi_perform(multi, &running);
    if (multiCode != CURLM_OK) {
      curl_multi_remove_handle(multi, handle);
      result.reason = curl_multi_strerror(multiCode);
      return result;
    }
    if (running == 0) {
      int queued = 0;
      code = CURLE_FAILED_INIT;
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == handle) {
          code = message->data.result;
        }
      }
      break;
    }
    if (stopRequested_ && stopRequested_()) {
      stopChecked = true;
      break;
    }
    if (limits_.stallSeconds > 0) {
      const auto now = SteadyClock::now();
      const bool anyByte = lastActivity_.has_value();
      const auto quietSince = anyByte ? *lastActivity_ : started;
      if (now - quietSince >= (anyByte ? stallLimit : stallLimit + setUpLimit)) {
        stalled = true;
        break;
      }
    }
    if (slowChecked && lastActivity_) {
      const auto now = SteadyClock::now();
      if (!windowStart) {
        windowStart = now;
        windowStartBytes = 0;
      } else if (now - *windowStart >= slowWindow) {
        if (receivedBytes_ - windowStartBytes < slowFloorBytes) {
          slow = true;
          break;
        }
        windowStart = now;
        windowStartBytes = receivedBytes_;
      }
    }
    multiCode = curl_multi_poll(multi, nullptr, 0, kPollMilliseconds, nullptr);
    if (multiCode != CURLM_OK) {
      curl_multi_remove_handle(multi, handle);
      result.reason = curl_multi_strerror(multiCode);
      return result;
    }
  }

  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  result.status = status != 0 ? status : answer_.status;
  curl_multi_remove_handle(multi, handle);

  if (stopChecked || stoppedByHandler_) {
    result.outcome = HttpOutcome::Stopped;
    result.failure = TransferFailure::None;
    return result;
  }
  if (stalled) {
    result.failure = TransferFailure::Stalled;
    result.timeoutSeconds = static_cast<int>(limits_.stallSeconds);
    result.reason = "timed out: nothing received for " + std::to_string(limits_.stallSeconds) + " s";
    return result;
  }
  if (slow) {
    result.failure = TransferFailure::TooSlow;
    result.timeoutSeconds = static_cast<int>(limits_.slowWindowSeconds);
    result.reason = "too slow: less than " + std::to_string(limits_.slowFloorBytesPerSecond) + " bytes/s over " +
                    std::to_string(limits_.slowWindowSeconds) + " s";
    return result;
  }
  if (code == CURLE_OK) {
    if (answer_.status == 0) answer_.status = result.status;
    result.outcome = DeliverHead() ? HttpOutcome::Completed : HttpOutcome::Stopped;
    result.failure = TransferFailure::None;
    return result;
  }
  result.failure = FailureOf(code, secure);
  if (result.failure == TransferFailure::ConnectTimedOut) {
    result.timeoutSeconds = static_cast<int>(limits_.connectTimeoutSeconds);
  }
  if (code == CURLE_PARTIAL_FILE && answer_.contentLength) {
    result.reason = "the body ended after " + std::to_string(bodyBytes_) + " of " +
                    std::to_string(*answer_.contentLength) + " bytes";
  } else if (code == CURLE_OPERATION_TIMEDOUT) {
    result.reason = errorText[0] != '\0' ? std::string("timed out: ") + errorText
                                         : std::string("timed out");
  } else {
    result.reason = errorText[0] != '\0' ? std::string(errorText) : curl_easy_strerror(code);
  }
  return result;
}

}  // namespace updater
