#include "engine/manifest/ManifestTask.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "engine/files/CheckCache.h"
#include "engine/check/CheckPool.h"
#include "engine/digest/ContentDigests.h"
#include "engine/fetch/DownloadTask.h"
#include "engine/check/LocalCheck.h"
#include "engine/manifest/ManifestReader.h"
#include "engine/manifest/ManifestSignature.h"
#include "engine/digest/Md5Digest.h"
#include "engine/report/MessageFormat.h"
#include "engine/manifest/ReleaseGuard.h"
#include "engine/check/SpaceCheck.h"
#include "net/HttpAddress.h"
#include "net/HttpTransfer.h"
#include "os/Clock.h"
#include "os/DiskSpace.h"
#include "os/FileSystem.h"
#include "os/FreeMemory.h"

namespace updater {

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
bool MustFetch(CheckedFile::Finding finding, std::string_view digest, const ManifestEntries& entries,
               std::size_t entry) {
  switch (finding) {
    case CheckedFile::Finding::Missing:
      return entries.Must(entry);
    case CheckedFile::Finding::Digested:
    case CheckedFile::Finding::Reused:
      return digest != entries.Md5(entry);
    case CheckedFile::Finding::SymbolicLink:
      return true;
    default:
      return false;
  }
}

// The task for an entry, every field filled but the addresses.
std::unique_ptr<DownloadTask> TaskFor(FileEntry entry, std::string_view localPath) {
  auto task = std::make_unique<DownloadTask>();
  task->progress.SetSize(entry.size);
  task->localPath = std::string(localPath);
  task->name = entry.name;
  task->must = entry.must;
  task->registerServer = entry.registerServer;
  task->unzip = entry.unzip;
  task->execute = entry.execute;
  task->mode = entry.mode.given();
  task->md5 = std::move(entry.md5);
  task->sha256 = std::move(entry.sha256);
  task->deltas = std::move(entry.deltas);
  return task;
}

// The local paths of a manifest's entries (BuildLocalPath), relative to the
// client's directory and kept in one buffer: a large manifest's paths are
// held for the whole check.
class LocalPlaces {
 public:
  LocalPlaces(const ManifestEntries& entries, const std::string& clientDirectory, const std::string& prefix) {
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) bytes += entries.Path(i).size() + entries.Name(i).size() + 1;
    // Places are 32-bit offsets; a placed path is never longer than its entry's texts.
    if (bytes > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("local paths beyond 4 GiB");
    texts_.reserve(bytes);
    places_.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const LocalPath place = BuildLocalPath(clientDirectory, entries.Path(i), entries.Name(i));
      const std::string_view relative =
          place.refusal == LocalPath::Refusal::None ? std::string_view(place.path).substr(prefix.size()) : "";
      places_.push_back(Place{static_cast<std::uint32_t>(texts_.size()), static_cast<std::uint32_t>(relative.size()),
                              place.refusal});
      texts_ += relative;
    }
  }

  LocalPath::Refusal Refusal(std::size_t entry) const { return places_[entry].refusal; }
  // The path relative to the client's directory; valid while this object lives.
  std::string_view Path(std::size_t entry) const {
    return std::string_view(texts_).substr(places_[entry].offset, places_[entry].length);
  }

 private:
  struct Place {
    std::uint32_t offset;
    std::uint32_t length;
    LocalPath::Refusal refusal;
  };
  std::string texts_;
  std::vector<Place> places_;
};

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
    ManifestEntries entries = std::move(document->files);
    document.reset();
    // The parsed document's many small pieces are gone: their pages go back
    // before the check allocates its own.
    ReturnFreedMemory();
    CheckFiles(std::move(entries), clientDirectory);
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

void ManifestTask::CheckFiles(ManifestEntries entries, const std::string& clientDirectory) {
  const std::string prefix = clientDirectory == "/" ? std::string("/") : clientDirectory + "/";
  const std::string cachePath = prefix + CheckCache::kFileName;

  // Each distinct local path is checked once, in the order of its first
  // entry. Entries are grouped by path in a sorted list of their numbers
  // (4 bytes each), not in a map of their own.
  if (entries.size() > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("too many entries");
  constexpr std::size_t kNoItem = static_cast<std::size_t>(-1);
  std::optional<LocalPlaces> places(std::in_place, entries, clientDirectory, prefix);
  std::vector<std::size_t> itemOf(entries.size(), kNoItem);
  std::vector<LocalCheck::Item> items;
  std::size_t keyBytes = 0;
  {
    std::vector<std::uint32_t> byPath;
    byPath.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (places->Refusal(i) != LocalPath::Refusal::None) continue;
      if (handedOver_.Contains(places->Path(i))) continue;
      byPath.push_back(static_cast<std::uint32_t>(i));
    }
    std::sort(byPath.begin(), byPath.end(), [&](std::uint32_t a, std::uint32_t b) {
      const int order = places->Path(a).compare(places->Path(b));
      return order != 0 ? order < 0 : a < b;
    });
    // itemOf first holds each entry's first entry of the same path.
    for (std::size_t k = 0; k < byPath.size(); ++k) {
      const bool sameAsBefore = k > 0 && places->Path(byPath[k]) == places->Path(byPath[k - 1]);
      itemOf[byPath[k]] = sameAsBefore ? itemOf[byPath[k - 1]] : byPath[k];
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (itemOf[i] == kNoItem) continue;
      if (itemOf[i] == i) {
        itemOf[i] = items.size();
        items.push_back(LocalCheck::Item{places->Path(i)});
        keyBytes += places->Path(i).size();
      } else {
        itemOf[i] = itemOf[itemOf[i]];
      }
    }
  }

  // What the check found, per item. The previous check cache is needed only
  // while the paths are looked at; whether the new one differs follows from
  // the findings: it does unless every file reused its record and no record
  // of an unlisted file is dropped.
  std::vector<CheckedFile> files;
  CheckPool pool(checkThreads_);
  std::size_t previousRecords = 0;
  {
    const CheckCache previous = fullCheck_ ? CheckCache{} : CheckCache::Load(cachePath);
    previousRecords = previous.size();
    LocalCheck(fullCheck_ ? nullptr : &previous, pool, prefix).Look(items, files);
  }
  auto lastReport = std::chrono::steady_clock::now();
  bool stopped = false;
  LocalCheck(nullptr, pool, prefix).Digest(
      items, files,
      [&](std::size_t, const CheckedFile& file, const CheckFigures& figures) {
        if (abandoned_ || file.finding == CheckedFile::Finding::Stopped) {
          stopped = true;
          return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - lastReport >= std::chrono::milliseconds(100) || figures.filesDone == figures.filesTotal) {
          lastReport = now;
          sink->CheckProgress(figures);
        }
        return true;
      },
      abandoned_);
  if (stopped || abandoned_) return;

  // The decisions, in manifest order: a log line or a task for each entry
  // that needs one. The tasks are made once the check's findings are gone.
  // Kept small: a large manifest may need as many outcomes as entries.
  constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  struct Outcome {
    std::uint32_t entry = kNone;    // the entry a task is made for
    std::uint32_t logLine = kNone;  // into logLines
    std::uint64_t installedSize = 0;
    bool fetch = false;             // the task gets the entry's addresses
    std::unique_ptr<DownloadTask> task = nullptr;
  };
  std::vector<Outcome> outcomes;
  std::vector<std::string> logLines;
  const auto logOnly = [&](std::string line) {
    outcomes.push_back(Outcome{kNone, static_cast<std::uint32_t>(logLines.size())});
    logLines.push_back(std::move(line));
  };
  std::unordered_set<std::string_view> decided;  // local paths (views into `places`) given a task in this attempt
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string name(entries.Name(i));
    switch (places->Refusal(i)) {
      case LocalPath::Refusal::PathOutside:
        logOnly(FormatMessage("文件路径%s 超出客户端目录！", std::string(entries.Path(i)).c_str()));
        continue;
      case LocalPath::Refusal::NameInvalid:
        logOnly(FormatMessage("文件名%s 无效！", name.c_str()));
        continue;
      case LocalPath::Refusal::OwnFile:
        logOnly(FormatMessage("文件名%s 是更新程序自己的文件，不能下载！", name.c_str()));
        continue;
      case LocalPath::Refusal::None:
        break;
    }
    const std::string_view path = places->Path(i);  // relative
    const std::string pathText = prefix + std::string(path);
    leftovers_->CleanBeside(pathText);
    const FileMode mode = entries.Mode(i);
    if (mode.refused()) {
      // Refused whole: installing it with another mode would give the operator
      // a file that differs from the release without a word.
      logOnly(FormatMessage(mode.reading == FileMode::Reading::SpecialBits ? "文件%s 的权限%s 含有set-id或sticky位，拒绝更新！"
                                                                           : "文件%s 的权限%s 无效，拒绝更新！",
                            name.c_str(), mode.text.c_str()));
      continue;
    }
    if (itemOf[i] == kNoItem || decided.count(path) != 0) continue;
    const std::string_view sha256 = entries.Sha256(i);
    if (!sha256.empty() && !IsSha256Text(std::string(sha256))) {
      // The operator asked for a check that cannot be made: never install it unchecked.
      logOnly(FormatMessage("文件%s 的sha256值无效，不下载！", name.c_str()));
      continue;
    }
    const CheckedFile& file = files[itemOf[i]];
    const char* uncheckable = UncheckableReason(file.finding);
    const std::string_view digest(file.digest.data(), file.digest.size());
    if (uncheckable == nullptr && !MustFetch(file.finding, digest, entries, i)) {
      // A current file still gets the release's mode: a program that an older
      // updater installed without its execute bit starts after this run.
      const std::optional<std::uint32_t> bits = mode.given();
      if (bits && file.finding != CheckedFile::Finding::Missing && !FileSystem::SetMode(pathText, *bits)) {
        logOnly(FormatMessage("设置文件%s 的权限%s 失败！", name.c_str(), mode.text.c_str()));
      }
      continue;
    }

    Outcome outcome{static_cast<std::uint32_t>(i)};
    if (uncheckable != nullptr) {
      // Without addresses the task fails at once when it is started: the
      // entry shows as failed, nothing at its path is touched.
      outcome.logLine = static_cast<std::uint32_t>(logLines.size());
      logLines.push_back(file.error != 0 ? FormatMessage("检查文件%s 失败，%s（%s）！", pathText.c_str(), uncheckable,
                                                         std::strerror(file.error))
                                         : FormatMessage("检查文件%s 失败，%s！", pathText.c_str(), uncheckable));
    } else {
      outcome.fetch = true;
      outcome.installedSize = file.identity.size;
    }
    decided.insert(path);
    outcomes.push_back(std::move(outcome));
  }
  decided = std::unordered_set<std::string_view>();

  // The new check cache, unless it would equal the old one.
  std::size_t fileCount = 0;
  bool allReused = true;
  for (const CheckedFile& file : files) {
    if (!file.IsFile()) continue;
    ++fileCount;
    allReused = allReused && file.finding == CheckedFile::Finding::Reused;
  }
  std::optional<CheckCache> seen;
  if (!allReused || fileCount != previousRecords) {
    seen.emplace();
    seen->Reserve(fileCount, keyBytes);
    for (std::size_t k = 0; k < items.size(); ++k) {
      const CheckedFile& file = files[k];
      if (file.IsFile()) seen->Record(items[k].path, file.identity, file.lookedAtNs, file.DigestText());
    }
    seen->Finish();
  }
  // Assigned anew, not cleared: clearing keeps the memory.
  itemOf = std::vector<std::size_t>();
  files = std::vector<CheckedFile>();
  items = std::vector<LocalCheck::Item>();
  // A cache that cannot be written costs the next run its time, nothing else.
  if (seen) seen->Save(cachePath);
  seen.reset();

  std::vector<PlannedFetch> fetches;
  for (Outcome& outcome : outcomes) {
    if (outcome.entry == kNone) continue;
    // The entries behind go as the tasks take their texts.
    entries.ReleaseBefore(outcome.entry);
    FileEntry entry = entries.At(outcome.entry);
    std::vector<std::string> urls = std::move(entry.urls);
    outcome.task = TaskFor(std::move(entry), prefix + std::string(places->Path(outcome.entry)));
    if (!outcome.fetch) continue;
    outcome.task->urls = std::move(urls);
    // Views of the task's own texts, which stay put while the task waits below.
    const DownloadTask& task = *outcome.task;
    fetches.push_back(PlannedFetch{task.localPath, task.md5, task.progress.size(), task.unzip, outcome.installedSize});
  }
  places.reset();
  entries = ManifestEntries{};

  bool fits = true;
  if (!fetches.empty()) {
    const SpaceNeed need = NeededSpace(fetches);
    const std::optional<std::uint64_t> available = AvailableBytes(clientDirectory);
    if (available && need.total() > *available) {
      fits = false;
      for (std::string& line : logLines) sink->Log(std::move(line));
      sink->Log(SpaceShortageText(need.total(), *available));
      sink->SpaceShortage(need.total(), *available);
    }
  }
  fetches = std::vector<PlannedFetch>();
  if (fits) {
    for (Outcome& outcome : outcomes) {
      if (outcome.logLine != kNone) sink->Log(std::move(logLines[outcome.logLine]));
      if (!outcome.task) continue;
      handedOver_.Add(std::string_view(outcome.task->localPath).substr(prefix.size()));
      sink->AddTask(std::move(outcome.task));
    }
  }
}

}  // namespace updater
