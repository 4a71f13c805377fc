#include "engine/fetch/FetchRequest.h"

#include <string>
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

}  // namespace

FetchRequest::FetchRequest(const std::string& url, RequestLines lines, const FetchRoute& route,
                           std::function<bool()> stopRequested)
    : transfer_(url) {
  if (lines != RequestLines::Plain) {
    transfer_.AddHeaderIfNew(lines == RequestLines::Manifest ? kManifestAccept : kFileAccept);
    transfer_.AddHeaderIfNew("Accept-Language: zh-cn");
    // The callers take only addresses that parse.
    HttpAddress address;
    if (HttpAddress::Parse(url, &address)) transfer_.AddHeaderIfNew("Host: " + address.host);
  }
  transfer_.AddHeaderIfNew("Connection: Keep-Alive");
  if (lines != RequestLines::Plain) transfer_.AddHeaderIfNew(kUserAgent);
  transfer_.SetLimits(route.limits);
  transfer_.SetService(route.service);
  transfer_.SetStopCheck(std::move(stopRequested));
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
      return WithCause(Message(TextId::DownloadFailed, {url}), CauseOf(result));
  }
}

Message FetchFailureText(const std::string& url, long status) {
  return Message(TextId::DownloadFailedStatus, {url, std::to_string(static_cast<int>(status))});
}

Message FetchFailureText(const std::string& url, const SystemError& local) {
  Message line(TextId::DownloadFailed, {url});
  return local.number() == 0 ? line : WithCause(std::move(line), CauseOf(local));
}

}  // namespace updater
