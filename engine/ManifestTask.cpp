#include "engine/ManifestTask.h"

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "engine/CheckCache.h"
#include "engine/CheckPool.h"
#include "engine/ContentDigests.h"
#include "engine/DownloadTask.h"
#include "engine/LocalCheck.h"
#include "engine/ManifestReader.h"
#include "engine/ManifestSignature.h"
#include "engine/Md5Digest.h"
#include "engine/MessageFormat.h"
#include "engine/ReleaseGuard.h"
#include "engine/SpaceCheck.h"
#include "net/HttpAddress.h"
#include "net/HttpTransfer.h"
#include "os/Clock.h"
#include "os/DiskSpace.h"
#include "os/FileSystem.h"

namespace {

// A manifest lists file names and digests; anything near this size is not one,
// and holding it would only cost memory.
constexpr std::size_t kDefaultMaxManifestBytes = 64u << 20;
// A minisign signature file is four short lines; its trusted comment may be long.
constexpr std::size_t kMaxSignatureBytes = 16u << 10;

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
  // The body, moved out: a large manifest is not held twice.
  std::string TakeBytes() { return std::move(bytes_); }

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

// The signature's address: the manifest's path with ".minisig" added, before
// any query or fragment.
std::string SignatureAddress(const std::string& url) {
  const std::size_t scheme = url.find("://");
  const std::size_t end = url.find_first_of("?#", scheme == std::string::npos ? 0 : scheme + 3);
  if (end == std::string::npos) return url + ".minisig";
  return url.substr(0, end) + ".minisig" + url.substr(end);
}

// Why an entry cannot be checked (for its log line); null when it can.
const char* UncheckableReason(CheckedFile::Finding finding) {
  switch (finding) {
    case CheckedFile::Finding::Directory:
      return "这是一个目录";
    case CheckedFile::Finding::NotRegular:
      return "这不是普通文件";
    case CheckedFile::Finding::Unreadable:
    case CheckedFile::Finding::Stopped:
      return "无法读取";
    default:
      return nullptr;
  }
}

// Whether a checkable entry's file has to be fetched: a missing one when
// `must`, a regular file whose digest differs (byte for byte), and a link,
// which the fetched file replaces.
bool MustFetch(CheckedFile::Finding finding, std::string_view digest, const FileEntry& entry) {
  switch (finding) {
    case CheckedFile::Finding::Missing:
      return entry.must;
    case CheckedFile::Finding::Digested:
    case CheckedFile::Finding::Reused:
      return digest != entry.md5;
    case CheckedFile::Finding::SymbolicLink:
      return true;
    default:
      return false;
  }
}

// The task for an entry, every field filled but the addresses.
std::unique_ptr<DownloadTask> TaskFor(const FileEntry& entry, const std::string& localPath) {
  auto task = std::make_unique<DownloadTask>();
  task->size = entry.size;
  task->localPath = localPath;
  task->name = entry.name;
  task->must = entry.must;
  task->registerServer = entry.registerServer;
  task->unzip = entry.unzip;
  task->execute = entry.execute;
  task->mode = entry.mode.given();
  task->md5 = entry.md5;
  task->sha256 = entry.sha256;
  task->deltas = entry.deltas;
  return task;
}

}  // namespace

ManifestTask::ManifestTask() : maxManifestBytes_(kDefaultMaxManifestBytes), clock_(&Clock::System()) {}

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

void ManifestTask::SetTrustedKeys(TrustedKeys keys) { trustedKeys_ = std::move(keys); }

void ManifestTask::SetClock(Clock* clock) { clock_ = clock != nullptr ? clock : &Clock::System(); }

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
  leftovers_ = std::make_unique<LeftoverTemporaries>(clientDirectory);
  sink->ManifestEvent(DownloadState::StartingDownload);
  for (const std::string& problem : trustedKeys_.problems()) sink->Log(problem);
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
    std::string body;
    switch (Fetch(url, address, maxManifestBytes_, &body)) {
      case FetchEnd::Abandoned:
        return true;  // the front end is going away: no further address
      case FetchEnd::NotThere:
      case FetchEnd::Refused:
        return false;
      case FetchEnd::Failed:
        sink->Log(FormatMessage("下载文件%s 失败！", url.c_str()));
        return false;
      case FetchEnd::Received:
        break;
    }
    // Nothing of a manifest is read before its signature is known to be good.
    if (trustedKeys_.required()) {
      bool abandoned = false;
      const bool valid = SignatureValid(url, address, body, &abandoned);
      if (abandoned) return true;
      if (!valid) return false;
    }
    std::optional<ManifestDocument> document = ReadManifestDocument(std::move(body));
    if (!document) {
      Refuse(url, "the body is not an XML document with a manifest element");
      return false;
    }
    if (trustedKeys_.required()) {
      const ReleaseGuard guard(clientDirectory, *clock_);
      if (const auto refusal = guard.Refusal(document->release, document->expires)) {
        Refuse(url, *refusal);
        return false;
      }
      if (const auto problem = guard.Accept(document->release)) sink->Log(*problem);
    }
    // From here on this address has delivered the manifest; only an exception
    // sends the run on to the next address.
    sink->ManifestEvent(DownloadState::DownloadEnded);
    std::vector<FileEntry> entries = std::move(document->files);
    document.reset();
    CheckFiles(entries, clientDirectory);
    return true;
  } catch (...) {
    sink->Log(FormatMessage("下载文件%s 失败！", url.c_str()));
    return false;
  }
}

ManifestTask::FetchEnd ManifestTask::Fetch(const std::string& url, const HttpAddress& address,
                                           std::size_t maxBytes, std::string* body) {
  HttpTransfer transfer(url);
  for (const char* line : kManifestHeaderLines) {
    transfer.AddHeaderIfNew(line != nullptr ? std::string(line) : "Host: " + address.host);
  }
  transfer.SetLimits(limits_);
  transfer.SetService(service_);
  transfer.SetStopCheck([this] { return abandoned_.load(); });
  ManifestBody received(maxBytes);
  const HttpResult result = transfer.Perform(received);
  if (abandoned_) return FetchEnd::Abandoned;
  if (received.status() != 0 && received.status() != 200) return FetchEnd::NotThere;
  if (result.certificateRefused) {
    sink->Log(CertificateRefusedMessage(url, result.reason));
    return FetchEnd::Refused;
  }
  if (result.outcome != HttpOutcome::Completed || received.tooLarge()) return FetchEnd::Failed;
  *body = received.TakeBytes();
  return FetchEnd::Received;
}

bool ManifestTask::SignatureValid(const std::string& url, const HttpAddress& address, const std::string& body,
                                  bool* abandoned) {
  const std::string signatureUrl = SignatureAddress(url);
  std::string signature;
  switch (Fetch(signatureUrl, address, kMaxSignatureBytes, &signature)) {
    case FetchEnd::Abandoned:
      *abandoned = true;
      return false;
    case FetchEnd::NotThere:
    case FetchEnd::Refused:
    case FetchEnd::Failed:
      Refuse(url, "its signature " + signatureUrl + " could not be fetched");
      return false;
    case FetchEnd::Received:
      break;
  }
  const ManifestSignature::Verdict verdict = ManifestSignature::Check(body, signature, trustedKeys_.keys());
  if (!verdict.valid) Refuse(url, verdict.failure);
  return verdict.valid;
}

void ManifestTask::Refuse(const std::string& url, const std::string& reason) {
  sink->Log("Manifest " + url + " refused: " + reason);
}

void ManifestTask::CheckFiles(const std::vector<FileEntry>& entries, const std::string& clientDirectory) {
  const std::string prefix = clientDirectory == "/" ? std::string("/") : clientDirectory + "/";
  const std::string cachePath = prefix + CheckCache::kFileName;

  // Each distinct local path is checked once, in the order of its first entry.
  constexpr std::size_t kNoItem = static_cast<std::size_t>(-1);
  std::vector<LocalPath> places;
  places.reserve(entries.size());
  std::vector<std::size_t> itemOf(entries.size(), kNoItem);
  std::vector<LocalCheck::Item> items;
  for (const FileEntry& entry : entries) places.push_back(BuildLocalPath(clientDirectory, entry.path, entry.name));
  {
    // Views into `places`, which no longer changes.
    std::unordered_map<std::string_view, std::size_t> itemOfPath;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const LocalPath& place = places[i];
      if (place.refusal != LocalPath::Refusal::None || handedOver_.count(place.path) != 0) continue;
      const std::string_view path = place.path;
      const auto [found, added] = itemOfPath.emplace(path, items.size());
      if (added) items.push_back(LocalCheck::Item{path, path.starts_with(prefix) ? path.substr(prefix.size()) : path});
      itemOf[i] = found->second;
    }
  }

  // What the check found, kept small per path: the findings of a large
  // manifest are held until the decisions below.
  struct Found {
    CheckedFile::Finding finding = CheckedFile::Finding::Stopped;
    std::array<char, 32> digest{};
    std::uint64_t size = 0;
    int error = 0;
  };
  std::vector<Found> found(items.size());
  const CheckCache previous = fullCheck_ ? CheckCache{} : CheckCache::Load(cachePath);
  CheckCache seen;
  CheckPool pool(checkThreads_);
  LocalCheck check(fullCheck_ ? nullptr : &previous, pool);
  auto lastReport = std::chrono::steady_clock::now();
  bool stopped = false;
  check.Run(
      items,
      [&](std::size_t index, const CheckedFile& file, const CheckFigures& figures) {
        if (abandoned_ || file.finding == CheckedFile::Finding::Stopped) {
          stopped = true;
          return false;
        }
        found[index] = Found{file.finding, file.digest, file.identity.size, file.error};
        if (file.IsFile()) seen.Record(std::string(items[index].key), file.identity, file.lookedAtNs, file.DigestText());
        const auto now = std::chrono::steady_clock::now();
        if (now - lastReport >= std::chrono::milliseconds(100) || figures.filesDone == figures.filesTotal) {
          lastReport = now;
          sink->CheckProgress(figures);
        }
        return true;
      },
      abandoned_);
  if (stopped || abandoned_) return;
  seen.Finish();

  // The decisions, in manifest order: a log line or a task for each entry
  // that needs one.
  struct Outcome {
    std::string logLine;
    std::unique_ptr<DownloadTask> task;
  };
  std::vector<Outcome> outcomes;
  std::vector<PlannedFetch> fetches;
  std::unordered_set<std::string_view> decided;  // local paths (views into `places`) given a task in this attempt
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const FileEntry& entry = entries[i];
    const LocalPath& place = places[i];
    switch (place.refusal) {
      case LocalPath::Refusal::PathOutside:
        outcomes.push_back({FormatMessage("文件路径%s 超出客户端目录！", entry.path.c_str()), nullptr});
        continue;
      case LocalPath::Refusal::NameInvalid:
        outcomes.push_back({FormatMessage("文件名%s 无效！", entry.name.c_str()), nullptr});
        continue;
      case LocalPath::Refusal::OwnFile:
        outcomes.push_back({FormatMessage("文件名%s 是更新程序自己的文件，不能下载！", entry.name.c_str()), nullptr});
        continue;
      case LocalPath::Refusal::None:
        break;
    }
    leftovers_->CleanBeside(place.path);
    if (entry.mode.refused()) {
      // Refused whole: installing it with another mode would give the operator
      // a file that differs from the release without a word.
      outcomes.push_back({FormatMessage(entry.mode.reading == FileMode::Reading::SpecialBits
                                            ? "文件%s 的权限%s 含有set-id或sticky位，拒绝更新！"
                                            : "文件%s 的权限%s 无效，拒绝更新！",
                                        entry.name.c_str(), entry.mode.text.c_str()),
                          nullptr});
      continue;
    }
    if (itemOf[i] == kNoItem || decided.count(place.path) != 0) continue;
    if (!entry.sha256.empty() && !IsSha256Text(entry.sha256)) {
      // The operator asked for a check that cannot be made: never install it unchecked.
      outcomes.push_back({FormatMessage("文件%s 的sha256值无效，不下载！", entry.name.c_str()), nullptr});
      continue;
    }
    const Found& file = found[itemOf[i]];
    const char* uncheckable = UncheckableReason(file.finding);
    const std::string_view digest(file.digest.data(), file.digest.size());
    if (uncheckable == nullptr && !MustFetch(file.finding, digest, entry)) {
      // A current file still gets the release's mode: a program that an older
      // updater installed without its execute bit starts after this run.
      const std::optional<std::uint32_t> bits = entry.mode.given();
      if (bits && file.finding != CheckedFile::Finding::Missing && !FileSystem::SetMode(place.path, *bits)) {
        outcomes.push_back(
            {FormatMessage("设置文件%s 的权限%s 失败！", entry.name.c_str(), entry.mode.text.c_str()), nullptr});
      }
      continue;
    }

    std::unique_ptr<DownloadTask> task = TaskFor(entry, place.path);
    std::string logLine;
    if (uncheckable != nullptr) {
      // Without addresses the task fails at once when it is started: the
      // entry shows as failed, nothing at its path is touched.
      logLine = file.error != 0 ? FormatMessage("检查文件%s 失败，%s（%s）！", place.path.c_str(), uncheckable,
                                                std::strerror(file.error))
                                : FormatMessage("检查文件%s 失败，%s！", place.path.c_str(), uncheckable);
    } else {
      task->urls = entry.urls;
      fetches.push_back(PlannedFetch{place.path, entry.md5, entry.size, entry.unzip, file.size});
    }
    decided.insert(place.path);
    outcomes.push_back({std::move(logLine), std::move(task)});
  }
  found = {};

  bool fits = true;
  if (!fetches.empty()) {
    const SpaceNeed need = NeededSpace(fetches);
    const std::optional<std::uint64_t> available = AvailableBytes(clientDirectory);
    if (available && need.total() > *available) {
      fits = false;
      for (Outcome& outcome : outcomes) {
        if (!outcome.logLine.empty()) sink->Log(std::move(outcome.logLine));
      }
      sink->Log(SpaceShortageText(need.total(), *available));
      sink->SpaceShortage(need.total(), *available);
    }
  }
  if (fits) {
    for (Outcome& outcome : outcomes) {
      if (!outcome.logLine.empty()) sink->Log(std::move(outcome.logLine));
      if (!outcome.task) continue;
      handedOver_.insert(outcome.task->localPath);
      sink->AddTask(std::move(outcome.task));
    }
  }
  // A cache that cannot be written costs the next run its time, nothing else.
  if (!(seen == previous)) seen.Save(cachePath);
}
