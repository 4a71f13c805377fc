#include "engine/fetch/FetchRequest.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "engine/text/FailureCause.h"
#include "engine/text/MessageFormat.h"
#include "engine/text/RefusalText.h"
#include "net/HttpAddress.h"

namespace updater {

namespace {

constexpr const char* kManifestAccept = "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
constexpr const char* kFileAccept =
    "Accept: text/html,application/xhtml+xml,application/x-zip-compressed,application/xml;q=0.9,*/*;q=0.8";
constexpr const char* kUserAgent =
    "User-Agent: Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1; Trident/4.0; SLCC2; .NET CLR 2.0.50727; "
    ".NET CLR 3.5.30729; .NET CLR 3.0.30729; .NET4.0C; .NET4.0E)";

// Hands every answer to `handler` but a 503 that asks, with its
// Retry-After, to be asked again within FetchRequest::kMaxRetryDelaySeconds
// (when `mayRetry`): that one ends the transfer, its wait kept.
class BusyGate final : public HttpBodyHandler {
 public:
  BusyGate(HttpBodyHandler& handler, bool mayRetry) : handler_(handler), mayRetry_(mayRetry) {}

  bool OnHead(const HttpHead& head) override {
    if (mayRetry_ && head.status == 503) {
      const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
      const std::optional<std::chrono::seconds> delay = ParseRetryAfter(head.retryAfter, now);
      if (delay && *delay <= std::chrono::seconds(FetchRequest::kMaxRetryDelaySeconds)) {
        wait_ = *delay;
        return false;
      }
    }
    return handler_.OnHead(head);
  }
  bool OnBody(const char* data, std::size_t size) override { return handler_.OnBody(data, size); }

  const std::optional<std::chrono::seconds>& wait() const { return wait_; }

 private:
  HttpBodyHandler& handler_;
  const bool mayRetry_;
  std::optional<std::chrono::seconds> wait_;
};

// Waits `delay`, asking `stopRequested` every 50 ms: false when it asked to stop.
bool WaitUnlessStopped(std::chrono::seconds delay, const std::function<bool()>& stopRequested) {
  const auto end = std::chrono::steady_clock::now() + delay;
  while (std::chrono::steady_clock::now() < end) {
    if (stopRequested && stopRequested()) return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(50),
                                                                              end - std::chrono::steady_clock::now()));
  }
  return !(stopRequested && stopRequested());
}

}  // namespace

FetchRequest::FetchRequest(const std::string& url, RequestLines lines, const FetchRoute& route,
                           std::function<bool()> stopRequested)
    : url_(url),
      route_(route),
      stopRequested_(std::move(stopRequested)),
      transfer_(std::make_unique<HttpTransfer>(url)) {
  if (lines != RequestLines::Plain) {
    transfer_->AddHeaderIfNew(lines == RequestLines::Manifest ? kManifestAccept : kFileAccept);
    transfer_->AddHeaderIfNew("Accept-Language: zh-cn");
    // The callers take only addresses that parse.
    HttpAddress address;
    if (HttpAddress::Parse(url, &address)) transfer_->AddHeaderIfNew("Host: " + address.host);
  }
  transfer_->AddHeaderIfNew("Connection: Keep-Alive");
  if (lines != RequestLines::Plain) transfer_->AddHeaderIfNew(kUserAgent);
}

FetchRequest::~FetchRequest() = default;

void FetchRequest::AddLine(const std::string& line) { transfer_->AddHeaderIfNew(line); }

const std::vector<std::string>& FetchRequest::HeaderLines() const { return transfer_->HeaderLines(); }

HttpResult FetchRequest::Perform(HttpBodyHandler& handler) {
  for (int retries = 0;; ++retries) {
    transfer_->SetLimits(route_.limits);
    transfer_->SetService(route_.service);
    transfer_->SetStopCheck(stopRequested_);
    BusyGate gate(handler, retries < kMaxRetries);
    HttpResult result = transfer_->Perform(gate);
    if (!gate.wait()) return result;
    if (!WaitUnlessStopped(*gate.wait(), stopRequested_)) return result;  // Stopped, with the 503's status
    // A transfer is performed once: the same request again, on a new one.
    auto again = std::make_unique<HttpTransfer>(url_);
    for (const std::string& line : transfer_->HeaderLines()) again->AddHeaderIfNew(line);
    transfer_ = std::move(again);
  }
}

CappedBody::CappedBody(std::size_t maxBytes, std::function<bool()> stopRequested)
    : maxBytes_(maxBytes), stopRequested_(std::move(stopRequested)) {}

bool CappedBody::OnHead(const HttpHead& head) {
  status_ = head.status;
  if (status_ != 200) return false;
  if (head.contentLength && *head.contentLength > maxBytes_) {
    tooLong_ = true;
    return false;
  }
  if (head.contentLength) bytes_.reserve(static_cast<std::size_t>(*head.contentLength));
  return true;
}

bool CappedBody::OnBody(const char* data, std::size_t size) {
  if (stopRequested_ && stopRequested_()) return false;
  if (size > maxBytes_ - bytes_.size()) {
    tooLong_ = true;
    return false;
  }
  bytes_.append(data, size);
  return true;
}

Message FetchFailureText(const std::string& url, const HttpResult& result) {
  switch (result.failure) {
    case TransferFailure::CertificateRefused:
      return CertificateRefusedMessage(url, result.reason);
    case TransferFailure::DowngradeRefused:
      return DowngradeRefusedText(url, result.reason);
    case TransferFailure::TooSlow:
      return TooSlowText(url, result.reason);
    default:
      return WithCause(Message(TextId::DownloadFailed, {WithoutPasswords(url)}), CauseOf(result));
  }
}

Message FetchFailureText(const std::string& url, long status) {
  Message line(TextId::DownloadFailedStatus, {WithoutPasswords(url), std::to_string(static_cast<int>(status))});
  // The status is the line's own; a proxy's request for a login is said too.
  return status == 407 ? WithCause(std::move(line), CauseOfStatus(status)) : line;
}

Message FetchFailureText(const std::string& url, const SystemError& local) {
  Message line(TextId::DownloadFailed, {WithoutPasswords(url)});
  return local.number() == 0 ? line : WithCause(std::move(line), CauseOf(local));
}

}  // namespace updater
