#include "engine/manifest/ManifestTask.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "engine/check/LocalCheck.h"
#include "engine/check/SpaceCheck.h"
#include "engine/digest/Md5Digest.h"
#include "engine/fetch/DownloadTask.h"
#include "engine/fetch/FetchRequest.h"
#include "engine/fetch/PreparedDelta.h"
#include "engine/files/CheckCache.h"
#include "engine/files/PartialDownload.h"
#include "engine/manifest/LocalPlaces.h"
#include "engine/manifest/ManifestReader.h"
#include "engine/manifest/ManifestSignature.h"
#include "engine/manifest/ReleaseGuard.h"
#include "engine/manifest/RunPlan.h"
#include "engine/swarm/SwarmRun.h"
#include "engine/swarm/SwarmSharing.h"
#include "engine/swarm/SwarmStorage.h"
#include "engine/task/WorkerPool.h"
#include "engine/text/FailureCause.h"
#include "engine/text/MessageFormat.h"
#include "engine/text/RefusalText.h"
#include "net/HttpAddress.h"
#include "net/HttpTransfer.h"
#include "os/Clock.h"
#include "os/DiskSpace.h"
#include "os/FileSystem.h"
#include "os/FreeMemory.h"
#include "os/ProgramLocation.h"

namespace updater {

namespace {

// A manifest lists file names and digests; anything near this size is not one,
// and holding it would only cost memory.
constexpr std::size_t kDefaultMaxManifestBytes = 64u << 20;
// A minisign signature file is four short lines; its trusted comment may be long.
constexpr std::size_t kMaxSignatureBytes = 16u << 10;

// The client's directory: the process's current directory, read once per run.
// Should it be unreadable (removed while we run), paths stay relative to ".".
std::string ReadClientDirectory() {
  const std::string directory = ProgramLocation::WorkingDirectory();
  return directory.empty() ? std::string(".") : directory;
}

// The signature's address: the manifest's path with ".minisig" added, before
// any query or fragment.
std::string SignatureAddress(const std::string& url) {
  const std::size_t scheme = url.find("://");
  const std::size_t end = url.find_first_of("?#", scheme == std::string::npos ? 0 : scheme + 3);
  if (end == std::string::npos) return url + ".minisig";
  return url.substr(0, end) + ".minisig" + url.substr(end);
}

// The task for an entry at `localPath` inside the client's directory
// (`clientPrefix`, ending in "/"), with its addresses when `fetches` (a task
// without them fails at once when started). `signedRelease`: the manifest's signature
// was verified, so its sizes bind; otherwise `spareBytes` (what the space
// check left over, when known) on top of the listed size is the most the
// download may hold.
std::unique_ptr<DownloadTask> TaskFor(FileEntry entry, std::string localPath, const std::string& clientPrefix,
                                      bool fetches, bool signedRelease, std::optional<std::uint64_t> spareBytes,
                                      std::shared_ptr<const PreparedDelta> preparedDelta, DownloadOrder order) {
  if (fetches) order.urls = std::move(entry.urls);
  order.deltas = std::move(entry.deltas);
  if (!order.deltas.empty()) order.preparedDelta = std::move(preparedDelta);
  order.localPath = std::move(localPath);
  order.clientDirectoryBytes = clientPrefix.size();
  order.name = entry.name;
  order.md5 = std::move(entry.md5);
  order.sha256 = std::move(entry.sha256);
  order.must = entry.must;
  order.unzip = entry.unzip;
  order.registerServer = entry.registerServer;
  order.execute = entry.execute;
  order.mode = entry.mode.given();
  order.listedSize = entry.size;
  if (signedRelease && entry.size != 0) {
    order.maxBodyBytes = entry.size;
    order.sizeSigned = true;
  } else if (spareBytes) {
    order.maxBodyBytes = SaturatingSum(entry.size, *spareBytes);
  }
  return std::make_unique<DownloadTask>(std::move(order));
}

// The check cache of what the check found, or nothing when it would equal the
// previous one of `previousRecords` records: it does unless every file reused
// its record and no record of an unlisted file is dropped.
std::optional<CheckCache> SeenFiles(const CheckList& list, const std::vector<CheckedFile>& files,
                                    std::size_t previousRecords) {
  std::size_t fileCount = 0;
  bool allReused = true;
  for (const CheckedFile& file : files) {
    if (!file.IsFile()) continue;
    ++fileCount;
    allReused = allReused && file.finding == CheckedFile::Finding::Reused;
  }
  if (allReused && fileCount == previousRecords) return std::nullopt;
  std::optional<CheckCache> seen(std::in_place);
  seen->Reserve(fileCount, list.keyBytes);
  for (std::size_t k = 0; k < list.items.size(); ++k) {
    const CheckedFile& file = files[k];
    if (file.IsFile()) seen->Record(list.items[k].path, file.identity, file.lookedAtNs, file.DigestText());
  }
  seen->Finish();
  return seen;
}

// A file smaller than this is read twice at little cost: its index is not
// fetched before the check (the size --blocks gives an index from).
constexpr std::uint64_t kPlanAlongBytes = 4u << 20;
// As many as the scheduler runs downloads at once.
constexpr std::size_t kIndexFetchesAtOnce = 6;

// The entries (first entry of an item, item) whose block index the check
// fetches before it digests their files, in entry order: the entry lists
// delta sources and a digest, its file is to be digested (no trusted record)
// and large, and is likely to be fetched: its size is not the listed one,
// or `previous` had a record of it that no longer holds (it changed since).
// A file with no record at all whose size is the listed one (a first run
// over a current installation) is likely current: no index is fetched on
// that guess, and a delta it needs reads the copy again.
std::vector<std::pair<std::uint32_t, std::uint32_t>> PlanAlongCandidates(const ManifestEntries& entries,
                                                                         const CheckList& list,
                                                                         const std::vector<CheckedFile>& files,
                                                                         const CheckCache& previous) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> candidates;
  std::vector<bool> seen(list.items.size(), false);
  for (std::uint32_t entry = 0; entry < list.itemOf.size(); ++entry) {
    const std::uint32_t item = list.itemOf[entry];
    if (item == CheckList::kNoItem || seen[item]) continue;
    seen[item] = true;
    const CheckedFile& file = files[item];
    if (!entries.HasDeltas(entry) || !IsDigestText(std::string(entries.Md5(entry)))) continue;
    if (file.finding != CheckedFile::Finding::Digested || file.identity.size < kPlanAlongBytes) continue;
    const std::uint64_t listed = entries.Unzip(entry) ? 0 : entries.Size(entry);
    if ((listed != 0 && listed != file.identity.size) || previous.Contains(list.items[item].path)) {
      candidates.emplace_back(entry, item);
    }
  }
  return candidates;
}

}  // namespace

ManifestTask::ManifestTask() : maxManifestBytes_(kDefaultMaxManifestBytes), clock_(&Clock::System()) {}

ManifestTask::~ManifestTask() {
  Abandon();
  if (thread_.joinable()) {
    startEvent_.Set();
    thread_.join();
  }
  if (swarm_) {
    // The log's owner and the run's transfer service go with this task's
    // owner; the swarm may share on.
    swarm_->DetachLog();
    swarm_->StopFetching();
    KeepForSharing(std::move(swarm_));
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

TaskOutcome ManifestTask::Run() {
  if (sink == nullptr) return TaskOutcome::Reported;
  const std::string clientDirectory = ReadClientDirectory();
  leftovers_ = std::make_unique<LeftoverTemporaries>(clientDirectory);
  sink->ManifestEvent(DownloadState::StartingDownload);
  for (const Message& problem : trustedKeys_.problems()) sink->Log(problem);
  for (const std::string& url : urls) {
    if (abandoned_) break;
    if (url.empty()) continue;
    if (TryAddress(url, clientDirectory)) break;
  }
  return TaskOutcome::Reported;
}

bool ManifestTask::TryAddress(const std::string& url, const std::string& clientDirectory) {
  HttpAddress address;
  if (!HttpAddress::Parse(url, &address)) {
    sink->Log(Message(TextId::AddressInvalid, {WithoutPasswords(url)}));
    return false;
  }
  if (address.scheme != HttpScheme::Http && address.scheme != HttpScheme::Https) {
    sink->Log(Message(TextId::AddressServiceInvalid, {WithoutPasswords(url)}));
    return false;
  }
  try {
    std::string body;
    Message failure;
    switch (Fetch(url, maxManifestBytes_, &body, &failure)) {
      case FetchEnd::Abandoned:
        return true;  // the front end is going away: no further address
      case FetchEnd::Refused:
        return false;
      case FetchEnd::NotThere:
      case FetchEnd::Failed:
        sink->Log(std::move(failure));
        return false;
      case FetchEnd::Received:
        break;
    }
    // Nothing of a manifest is read before its signature is known to be good.
    if (trustedKeys_.required()) {
      const SignatureEnd signature = CheckSignature(url, body);
      if (signature == SignatureEnd::Abandoned) return true;
      if (signature == SignatureEnd::Refused) return false;
    }
    if (NestsDeeperThan(body, kMaxManifestNesting)) {
      sink->Log(NestingTooDeepText(url, kMaxManifestNesting));
      return false;
    }
    std::optional<ManifestDocument> document = ReadManifestDocument(std::move(body));
    if (!document) {
      Refuse(url, Message(TextId::NotAManifest));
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
    swarmBinding_ = std::move(document->swarm);
    document.reset();
    // The parsed document's many small pieces are gone: their pages go back
    // before the check allocates its own.
    ReturnFreedMemory();
    CheckFiles(std::move(entries), clientDirectory);
    return true;
  } catch (...) {
    sink->Log(Message(TextId::DownloadFailed, {WithoutPasswords(url)}));
    return false;
  }
}

ManifestTask::FetchEnd ManifestTask::Fetch(const std::string& url, std::size_t maxBytes, std::string* body,
                                           Message* failure) {
  FetchRequest request(url, RequestLines::Manifest, FetchRoute{limits_, service_},
                       [this] { return abandoned_.load(); });
  CappedBody received(maxBytes);
  const HttpResult result = request.Perform(received);
  if (abandoned_) return FetchEnd::Abandoned;
  if (received.status() != 0 && received.status() != 200) {
    *failure = FetchFailureText(url, received.status());
    return FetchEnd::NotThere;
  }
  if (result.outcome == HttpOutcome::Completed && !received.tooLong()) {
    *body = received.TakeBytes();
    return FetchEnd::Received;
  }
  *failure = FetchFailureText(url, result);
  switch (result.failure) {
    case TransferFailure::CertificateRefused:
    case TransferFailure::DowngradeRefused:
    case TransferFailure::TooSlow:
      // Told at once, also for a signature.
      sink->Log(std::move(*failure));
      return FetchEnd::Refused;
    default:
      return FetchEnd::Failed;
  }
}

ManifestTask::SignatureEnd ManifestTask::CheckSignature(const std::string& url, const std::string& body) {
  const std::string signatureUrl = SignatureAddress(url);
  std::string signature;
  Message failure;
  switch (Fetch(signatureUrl, kMaxSignatureBytes, &signature, &failure)) {
    case FetchEnd::Abandoned:
      return SignatureEnd::Abandoned;
    case FetchEnd::NotThere:
    case FetchEnd::Refused:
    case FetchEnd::Failed:
      Refuse(url, Message(TextId::SignatureNotFetched, {WithoutPasswords(signatureUrl)}));
      return SignatureEnd::Refused;
    case FetchEnd::Received:
      break;
  }
  const ManifestSignature::Verdict verdict = ManifestSignature::Check(body, signature, trustedKeys_.keys());
  if (verdict.valid) return SignatureEnd::Valid;
  Refuse(url, verdict.failure);
  return SignatureEnd::Refused;
}

void ManifestTask::Refuse(const std::string& url, const Message& reason) {
  sink->Log(Message(TextId::ManifestRefused, {WithoutPasswords(url), reason}));
}

bool ManifestTask::CheckPaths(const ManifestEntries& entries, const CheckList& list, const std::string& prefix,
                              const std::string& cachePath, std::vector<CheckedFile>& files,
                              std::size_t& previousRecords, PreparedDeltas& prepared) {
  // The previous check cache is needed only while the paths are looked at;
  // whether the new one differs follows from the findings.
  WorkerPool pool(checkThreads_);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> candidates;
  {
    const CheckCache previous = fullCheck_ ? CheckCache{} : CheckCache::Load(cachePath);
    previousRecords = previous.size();
    LocalCheck(fullCheck_ ? nullptr : &previous, pool, prefix).Look(list.items, files);
    candidates = PlanAlongCandidates(entries, list, files, previous);
  }
  // Their indexes, a few at a time as the download tasks would fetch them,
  // then plans made as their files are digested (in item order).
  std::vector<std::vector<DeltaSource>> sources;
  for (const auto& [entry, item] : candidates) {
    prepared.emplace_back(entry, std::make_shared<PreparedDelta>());
    sources.push_back(entries.At(entry).deltas);
  }
  WorkerPool(static_cast<unsigned>(std::clamp<std::size_t>(candidates.size(), 1, kIndexFetchesAtOnce)))
      .Run(
          candidates.size(),
          [&](std::size_t k, unsigned) {
            prepared[k].second->index =
                FetchBlockIndex(sources[k], FetchRoute{limits_, service_}, [this] { return abandoned_.load(); });
          },
          nullptr);
  std::vector<std::pair<std::uint32_t, PreparedDelta*>> byItem;
  for (const auto& [entry, delta] : prepared) {
    if (delta->index.index) byItem.emplace_back(list.itemOf[entry], delta.get());
  }
  std::sort(byItem.begin(), byItem.end());
  std::vector<PlanAlong> plans;
  plans.reserve(byItem.size());
  for (const auto& [item, delta] : byItem) plans.push_back(PlanAlong{item, &*delta->index.index, std::nullopt, {}});
  auto lastReport = std::chrono::steady_clock::now();
  bool stopped = false;
  LocalCheck(nullptr, pool, prefix)
      .Digest(
          list.items, files,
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
          abandoned_, &plans);
  for (std::size_t k = 0; k < plans.size(); ++k) {
    byItem[k].second->plan = std::move(plans[k].plan);
    byItem[k].second->oldIdentity = plans[k].identity;
  }
  return !stopped && !abandoned_;
}

void ManifestTask::CheckFiles(ManifestEntries entries, const std::string& clientDirectory) {
  std::optional<LocalPlaces> places(std::in_place, entries, clientDirectory);
  const std::string prefix = places->prefix();
  const std::string cachePath = prefix + CheckCache::kFileName;
  // Each distinct local path is checked once, in the order of its first entry.
  std::optional<CheckList> list(std::in_place, MakeCheckList(entries, *places, handedOver_));

  // What the check found, per item.
  std::vector<CheckedFile> files;
  std::size_t previousRecords = 0;
  PreparedDeltas prepared;
  if (!CheckPaths(entries, *list, prefix, cachePath, files, previousRecords, prepared)) return;

  // What crashed runs left beside the listed files goes before the free
  // space is measured.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (places->Refusal(i) == LocalPath::Refusal::None) leftovers_->CleanBeside(places->FullPath(i));
  }
  for (const SystemError& failure : leftovers_->TakeFailures())
    sink->Log(WithCause(Message(TextId::LeftoverCleanFailed), CauseOf(failure)));
  std::optional<CheckCache> seen = SeenFiles(*list, files, previousRecords);
  RunPlan plan = MakeRunPlan(
      entries, *places, *list, files, AvailableBytes(clientDirectory),
      [](const std::string& localPath, std::string_view md5) { return HeldPartialBytes(localPath, std::string(md5)); });
  if (leftovers_->SawOwnFiles()) RemoveLeftoversOfCurrentFiles(plan, *places, *list, files);
  // Assigned anew, not cleared: clearing keeps the memory. The findings go
  // before the new cache is written, so its written form never sits beside
  // them (a first run over 100,000 entries peaks there otherwise).
  files = std::vector<CheckedFile>();
  list.reset();
  // A cache that cannot be written costs the next run its time, nothing else.
  if (seen) (void)seen->Save(cachePath);
  seen.reset();
  PrepareRun(std::move(plan), std::move(entries), std::move(places), prepared);
}

void ManifestTask::RemoveLeftoversOfCurrentFiles(const RunPlan& plan, const LocalPlaces& places, const CheckList& list,
                                                 const std::vector<CheckedFile>& files) {
  // A path that any entry fetches, refuses or leaves unchecked is not current.
  std::vector<bool> decided(list.items.size(), false);
  for (const RunDecision& decision : plan.decisions) {
    const std::uint32_t item = list.itemOf[decision.entry];
    if (decision.action != RunDecision::Action::SetMode && item != CheckList::kNoItem) decided[item] = true;
  }
  for (std::size_t i = 0; i < list.itemOf.size(); ++i) {
    const std::uint32_t item = list.itemOf[i];
    if (item == CheckList::kNoItem || decided[item] || !files[item].IsFile()) continue;
    decided[item] = true;  // each path once
    const std::string localPath = places.FullPath(i);
    if (!leftovers_->SawOwnFilesOf(localPath)) continue;
    if (const Status removed = RemoveDownloadsOf(localPath); !removed)
      sink->Log(WithCause(Message(TextId::RemoveFailed, {Message::LocalPath(removed.error().path())}),
                          CauseOf(removed.error())));
  }
}

void ManifestTask::PrepareRun(RunPlan plan, ManifestEntries entries, std::optional<LocalPlaces> places,
                              const PreparedDeltas& prepared) {
  const std::string prefix = places->prefix();
  // The modes of current files, and the tasks, made once the check's
  // findings are gone (and only when they are handed over).
  std::vector<std::unique_ptr<DownloadTask>> tasks;
  std::optional<std::uint64_t> spareBytes;
  if (plan.availableBytes) spareBytes = *plan.availableBytes - std::min(plan.need.total(), *plan.availableBytes);
  std::vector<std::size_t> swarmKeys;
  if (plan.fits) swarm_ = BeginSwarm(plan, entries, *places, swarmKeys);
  if (plan.fits) {
    tasks.reserve(static_cast<std::size_t>(std::count_if(plan.decisions.begin(), plan.decisions.end(),
                                                         [](const RunDecision& d) { return d.MakesTask(); })));
  }
  for (std::size_t d = 0; d < plan.decisions.size(); ++d) {
    RunDecision& decision = plan.decisions[d];
    if (decision.action == RunDecision::Action::SetMode) {
      const FileMode mode = entries.Mode(decision.entry);
      if (const Status set = FileSystem::SetMode(places->FullPath(decision.entry), *mode.given()); !set) {
        decision.logLine = static_cast<std::uint32_t>(plan.logLines.size());
        plan.logLines.push_back(
            WithCause(Message(TextId::SetModeFailed, {std::string(entries.Name(decision.entry)), mode.text}),
                      CauseOf(set.error())));
      }
      continue;
    }
    if (!decision.MakesTask() || !plan.fits) continue;
    // The entries behind go as the tasks take their texts.
    entries.ReleaseBefore(decision.entry);
    FileEntry entry = entries.At(decision.entry);
    if (decision.action != RunDecision::Action::FetchDelta) entry.deltas = std::vector<DeltaSource>();
    const auto delta = std::lower_bound(prepared.begin(), prepared.end(), decision.entry,
                                        [](const auto& made, std::uint32_t number) { return made.first < number; });
    std::shared_ptr<const PreparedDelta> preparedDelta;
    if (delta != prepared.end() && delta->first == decision.entry) preparedDelta = delta->second;
    DownloadOrder order;
    if (swarm_ && swarmKeys[d] != SIZE_MAX) {
      order.shared = swarm_;
      order.sharedKey = swarmKeys[d];
    }
    tasks.push_back(TaskFor(std::move(entry), places->FullPath(decision.entry), prefix, decision.Fetches(),
                            trustedKeys_.required(), spareBytes, std::move(preparedDelta), std::move(order)));
  }
  places.reset();
  entries = ManifestEntries{};

  if (!plan.fits) {
    for (const RunDecision& decision : plan.decisions) {
      if (decision.logLine != RunDecision::kNoLine) sink->Log(std::move(plan.logLines[decision.logLine]));
    }
    sink->Log(SpaceShortageMessage(plan.need.total(), *plan.availableBytes));
    sink->SpaceShortage(plan.need.total(), *plan.availableBytes);
    return;
  }
  std::size_t next = 0;
  for (const RunDecision& decision : plan.decisions) {
    if (decision.logLine != RunDecision::kNoLine) sink->Log(std::move(plan.logLines[decision.logLine]));
    if (!decision.MakesTask()) continue;
    std::unique_ptr<DownloadTask>& task = tasks[next++];
    handedOver_.Add(std::string_view(task->localPath()).substr(prefix.size()));
    sink->AddTask(std::move(task));
  }
}

std::shared_ptr<SwarmRun> ManifestTask::BeginSwarm(const RunPlan& plan, const ManifestEntries& entries,
                                                   const LocalPlaces& places, std::vector<std::size_t>& keys) {
  keys.assign(plan.decisions.size(), SIZE_MAX);
  if (!swarmBinding_ || !swarmSettings_.enabled) {
    // The swarm's copies serve no run of this release.
    SwarmStorage(places.prefix()).Clear();
    return nullptr;
  }
  SwarmOrder order;
  order.binding = *swarmBinding_;
  order.clientDirectory = places.prefix();
  order.settings = swarmSettings_;
  order.route = FetchRoute{limits_, service_};
  order.listenInterfaces = swarmListen_;
  order.localDiscovery = swarmDiscovery_;
  if (plan.availableBytes) order.spareBytes = *plan.availableBytes - std::min(plan.need.total(), *plan.availableBytes);
  for (std::size_t d = 0; d < plan.decisions.size(); ++d) {
    const RunDecision& decision = plan.decisions[d];
    if (!decision.MakesTask() || !decision.Fetches() || entries.Swarm(decision.entry).empty()) continue;
    const FileEntry entry = entries.At(decision.entry);
    keys[d] = order.files.size();
    SwarmFileOrder file{entry.swarm, entry.size, entry.urls, places.FullPath(decision.entry),
                        entry.unzip, {},         entry.md5};
    // A plain file's old copy is planned against its block index.
    if (decision.action == RunDecision::Action::FetchDelta && !entry.unzip) file.deltas = entry.deltas;
    order.files.push_back(std::move(file));
  }
  if (order.files.empty()) return nullptr;
  std::shared_ptr<SwarmRun> swarm = SwarmRun::Begin(
      std::move(order), [this](Message line) { sink->Log(std::move(line)); }, [this] { return abandoned_.load(); });
  if (!swarm) keys.assign(plan.decisions.size(), SIZE_MAX);
  return swarm;
}

}  // namespace updater
