#include "engine/ManifestTask.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "engine/DownloadTask.h"
#include "engine/ManifestReader.h"
#include "engine/Md5Digest.h"
#include "engine/MessageFormat.h"
#include "net/HttpAddress.h"
#include "net/HttpTransfer.h"

namespace {

// A manifest lists file names and digests; anything near this size is not one,
// and holding it would only cost memory.
constexpr std::size_t kDefaultMaxManifestBytes = 64u << 20;

const char* const kManifestHeaderLines[] = {
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8",
    "Accept-Language: zh-cn",
    nullptr,  // "Host: <host>", filled per address
    "Connection: Keep-Alive",
    "User-Agent: Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1; Trident/4.0; SLCC2; .NET CLR "
    "2.0.50727; .NET CLR 3.5.30729; .NET CLR 3.0.30729; .NET4.0C; .NET4.0E)",
};

// Collects the body of a 200 answer, up to a limit.
class ManifestBody final : public HttpBodyHandler {
 public:
  explicit ManifestBody(std::size_t maxBytes) : maxBytes_(maxBytes) {}

  bool OnHead(const HttpHead& head) override {
    status_ = head.status;
    const std::optional<std::uint64_t>& contentLength = head.contentLength;
    if (status_ != 200) return false;
    if (contentLength && *contentLength > maxBytes_) {
      tooLarge_ = true;
      return false;
    }
    if (contentLength) bytes_.reserve(static_cast<std::size_t>(*contentLength));
    return true;
  }

  bool OnBody(const char* data, std::size_t size) override {
    if (size > maxBytes_ - bytes_.size()) {
      tooLarge_ = true;
      return false;
    }
    bytes_.append(data, size);
    return true;
  }

  long status() const { return status_; }
  bool tooLarge() const { return tooLarge_; }
  const std::string& bytes() const { return bytes_; }

 private:
  const std::size_t maxBytes_;
  long status_ = 0;  // 0 until a head arrived
  bool tooLarge_ = false;
  std::string bytes_;
};

// The client's directory: the process's current directory, read once per run.
// Should it be unreadable (removed while we run), paths stay relative to ".".
std::string ReadClientDirectory() {
  std::error_code error;
  std::filesystem::path directory = std::filesystem::current_path(error);
  if (error || directory.empty()) return ".";
  return directory.string();
}

}  // namespace

ManifestTask::ManifestTask() : maxManifestBytes_(kDefaultMaxManifestBytes) {}

ManifestTask::~ManifestTask() {
  Abandon();
  if (thread_.joinable()) {
    startEvent_.Set();
    thread_.join();
  }
}

bool ManifestTask::SetSink(ManifestSink* newSink) {
  if (newSink == nullptr) return false;
  sink = newSink;
  return true;
}

void ManifestTask::AddUrl(std::string url) { urls.push_back(std::move(url)); }

void ManifestTask::SetTransferLimits(const TransferLimits& limits) { limits_ = limits; }

void ManifestTask::SetTransferService(TransferService* service) { service_ = service; }

void ManifestTask::SetMaxManifestBytes(std::size_t bytes) { maxManifestBytes_ = bytes; }

void ManifestTask::Abandon() { abandoned_ = true; }

void ManifestTask::Start() {
  if (thread_.joinable()) return;  // one run per task
  try {
    thread_ = std::thread([this] {
      startEvent_.Wait();
      Run();
      if (sink != nullptr) sink->ManifestEvent(DownloadState::Completed);
    });
  } catch (const std::system_error&) {
    // No worker: nothing will be fetched, but the front end must not wait.
    if (sink != nullptr) sink->ManifestEvent(DownloadState::Completed);
    return;
  }
  startEvent_.Set();
}

std::int32_t ManifestTask::Run() {
  if (sink == nullptr) return 0;
  const std::string clientDirectory = ReadClientDirectory();
  sink->ManifestEvent(DownloadState::StartingDownload);
  for (const std::string& url : urls) {
    if (abandoned_) break;
    if (url.empty()) continue;
    if (TryAddress(url, clientDirectory)) break;
  }
  return 0;
}

bool ManifestTask::TryAddress(const std::string& url, const std::string& clientDirectory) {
  HttpAddress address;
  if (!HttpAddress::Parse(url, &address)) {
    sink->Log(FormatMessage("解析下载文件%s 失败！", url.c_str()));
    return false;
  }
  if (address.scheme != HttpScheme::Http && address.scheme != HttpScheme::Https) {
    sink->Log(FormatMessage("解析下载文件%s 服务类型失败！", url.c_str()));
    return false;
  }
  try {
    HttpTransfer transfer(url);
    for (const char* line : kManifestHeaderLines) {
      transfer.AddHeaderIfNew(line != nullptr ? std::string(line) : "Host: " + address.host);
    }
    transfer.SetLimits(limits_);
    transfer.SetService(service_);
    transfer.SetStopCheck([this] { return abandoned_.load(); });
    ManifestBody body(maxManifestBytes_);
    const HttpResult result = transfer.Perform(body);
    if (abandoned_) return true;  // the front end is going away: no further address
    if (body.status() != 0 && body.status() != 200) return false;
    if (result.certificateRefused) {
      sink->Log(CertificateRefusedMessage(url, result.reason));
      return false;
    }
    if (result.outcome != HttpOutcome::Completed || body.tooLarge()) {
      sink->Log(FormatMessage("下载文件%s 失败！", url.c_str()));
      return false;
    }
    // From here on this address has delivered the manifest; only an exception
    // sends the run on to the next address.
    sink->ManifestEvent(DownloadState::DownloadEnded);
    for (const FileEntry& entry : ReadManifest(body.bytes())) {
      if (abandoned_) break;
      CheckFile(entry, clientDirectory);
    }
    return true;
  } catch (...) {
    sink->Log(FormatMessage("下载文件%s 失败！", url.c_str()));
    return false;
  }
}

void ManifestTask::CheckFile(const FileEntry& entry, const std::string& clientDirectory) {
  const LocalPath local = BuildLocalPath(clientDirectory, entry.path, entry.name);
  switch (local.refusal) {
    case LocalPath::Refusal::PathOutside:
      sink->Log(FormatMessage("文件路径%s 超出客户端目录！", entry.path.c_str()));
      return;
    case LocalPath::Refusal::NameInvalid:
      sink->Log(FormatMessage("文件名%s 无效！", entry.name.c_str()));
      return;
    case LocalPath::Refusal::None:
      break;
  }
  if (handedOver_.count(local.path) != 0) return;

  // Anything at the path, a directory included, is digested; what cannot be
  // read throws and fails the attempt. Only a path that is surely absent
  // counts as missing.
  std::error_code error;
  const auto status = std::filesystem::status(local.path, error);
  const bool missing = status.type() == std::filesystem::file_type::not_found;
  const bool fetch = missing ? entry.must : FileDigest(local.path) != entry.md5;
  if (!fetch) return;

  auto task = std::make_unique<DownloadTask>();
  task->size = entry.size;
  task->urls = entry.urls;
  task->localPath = local.path;
  task->name = entry.name;
  task->must = entry.must;
  task->registerServer = entry.registerServer;
  task->unzip = entry.unzip;
  task->execute = entry.execute;
  task->md5 = entry.md5;
  handedOver_.insert(local.path);
  sink->AddTask(std::move(task));
}
