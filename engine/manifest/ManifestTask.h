// Fetches update.xml, checks every listed file, hands over a DownloadTask for
// each file that has to be fetched.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/check/PathSet.h"
#include "engine/files/LeftoverTemporaries.h"
#include "engine/manifest/ManifestSink.h"
#include "engine/manifest/TrustedKeys.h"
#include "engine/swarm/SwarmBinding.h"
#include "engine/swarm/SwarmSettings.h"
#include "engine/task/UpdateTask.h"
#include "engine/text/Message.h"
#include "net/TransferLimits.h"
#include "os/Event.h"

namespace updater {

class TransferService;
class Clock;
class ManifestEntries;
class LocalPlaces;
struct CheckList;
struct CheckedFile;
struct PreparedDelta;
struct RunPlan;
class SwarmRun;

// Calling order, all on the front end's thread: SetSink, AddUrl for every
// candidate address, Start. Run and every sink call happen on the task's own
// thread. The destructor asks a running task to stop and waits for its thread.
class ManifestTask final : public UpdateTask {
 public:
  ManifestTask();
  ~ManifestTask();

  // Stores a non-null sink and creates the start event; false for null.
  bool SetSink(ManifestSink* sink);

  // Appends one candidate address.
  void AddUrl(std::string url);

  // Creates the worker thread (which waits for the start event), then signals
  // the event. The thread runs Run, then reports ManifestEvent(Completed).
  // If no thread can be created, ManifestEvent(Completed) is reported from here.
  void Start();

  // Worker thread; returns Reported in every case. Reads the current directory once
  // (the client's directory), reports ManifestEvent(StartingDownload), then
  // tries the non-empty addresses in order until one answers 200 with a
  // complete body of at most 64 MiB that is a manifest (and, with trusted
  // keys, passes its checks, below). That manifest is reported with
  // ManifestEvent(DownloadEnded) and ends the search even when it lists no
  // files. Log lines: "解析下载文件%s 失败！" (not an address), "解析下载文件%s
  // 服务类型失败！" (not http/https), "下载文件%s 失败！" (network failure, too
  // large a body: the next address is tried), with the transfer's cause; a
  // refused server certificate, a downgrade, a too-slow transfer have their
  // own lines (FetchFailureText). A status other than 200 is logged with the
  // address and the status ("下载文件%s 失败，返回状态%d ！"; a proxy's 407
  // adds that it asks for a login), and the next address is tried. Every
  // address is shown without its password (WithoutPasswords).
  //
  // The check of the listed files (LocalCheck): each distinct local path is
  // looked at once, the regular files digested on every core (WorkerPool),
  // reusing the check cache's digest of a file that has not changed (unless
  // SetFullCheck). A large file with delta sources that is to be digested
  // and likely fetched has its block index fetched first (FetchBlockIndex)
  // and its delta plan made from the digest's read (CheckPaths); its task
  // gets both (DownloadOrder::preparedDelta). Then, in manifest order
  // (decided by MakeRunPlan):
  //  - an entry that would leave the client's directory is skipped with
  //    "文件路径%s 超出客户端目录！" or "文件名%s 无效！", one that names a file of
  //    the updater's own (a partial download file, a temporary, update.log)
  //    with "文件名%s 是更新程序自己的文件，不能下载！";
  //  - entries of one path that differ in digest, size, flags or mode are
  //    all refused, whatever the file there holds, with "文件%s 在更新列表中
  //    出现多次且内容不同，不更新！" (the file stays as it is); of identical
  //    entries the first is used;
  //  - a missing file is fetched when `must`; a regular file when its digest
  //    differs from the manifest's md5 text (byte for byte); a symbolic link
  //    always (it is replaced by the file, never followed);
  //  - a directory, FIFO, socket or device, or a file that cannot be read,
  //    is logged ("检查文件%s 失败，<why>！") and handed over as a task without
  //    addresses, which fails at once when started; the other entries are
  //    checked as usual.
  // At most one task per local path in a run. Before any task is handed over
  // the space the fetches need (SpaceCheck) is compared with the free space
  // of the client's file system: when it does not fit, SpaceShortageMessage is
  // logged, SpaceShortage reported and no task handed over; otherwise every
  // task goes to AddTask in manifest order (the log lines of the entries
  // among them in their places). Finally the check cache
  // (CheckCache::kFileName in the client's directory) is rewritten with the
  // files seen, when that changes it. Temporaries a crashed run left in the
  // client's directory and beside the listed files are removed as the files
  // are checked (LeftoverTemporaries; what cannot be removed or read is one
  // line each, "清理更新程序留下的临时文件失败！" with the cause), and so are the
  // partial downloads and deltas of files found current.
  TaskOutcome Run() override;

  // Digest every listed file, whatever the check cache says ("verify the
  // installation"); the cache is rebuilt. Before Start.
  void SetFullCheck(bool fullCheck) { fullCheck_ = fullCheck; }

  // Asks a running fetch to give up at its next chunk (used when the front
  // end ends early). Any thread.
  void Abandon();

  // Test seams: the transfer limits, and the largest manifest body accepted
  // (64 MiB unless set; a larger one fails its attempt).
  void SetTransferLimits(const TransferLimits& limits);
  // The run's transfer service (borrowed; default: TransferService::Default()).
  void SetTransferService(TransferService* service);
  void SetMaxManifestBytes(std::size_t bytes);
  // The keys whose signatures are required (default: none, nothing
  // required), and the clock that expiries are compared with. Before Start.
  void SetTrustedKeys(TrustedKeys keys);
  void SetClock(Clock* clock);
  // The number of threads the check digests on (0: sized to the machine).
  void SetCheckThreads(unsigned threads) { checkThreads_ = threads; }
  // What the player allows the swarm (RunSettings::swarm); before Start.
  // When the manifest binds a swarm and `enabled`, the files to fetch whose
  // entries name a file of it (`swarm=`) are asked of it first (SwarmRun):
  // their tasks wait for them there, and fetch from their addresses as
  // always when it cannot deliver. The swarm outlives the task when it is
  // to share after the hand-off (SwarmSharing.h).
  void SetSwarmSettings(const SwarmSettings& settings) { swarmSettings_ = settings; }
  // Where the swarm's session listens and whether it looks for peers on the
  // local network (test seam; default: any address, yes).
  void SetSwarmListen(std::string interfaces, bool localDiscovery) {
    swarmListen_ = std::move(interfaces);
    swarmDiscovery_ = localDiscovery;
  }

  std::vector<std::string> urls;
  ManifestSink* sink = nullptr;

 private:
  // One candidate address. True when it delivered a manifest body (whatever
  // the body held) or the task was abandoned: no further address is tried.
  bool TryAddress(const std::string& url, const std::string& clientDirectory);
  // Refused: the server's certificate was refused (logged by Fetch).
  enum class FetchEnd { Received, NotThere, Refused, Failed, Abandoned };
  // One GET of `url` with the manifest's header lines (FetchRequest); the
  // body when a complete 200 of at most `maxBytes` arrived. For Failed and
  // NotThere, `failure` receives the line to log (FetchFailureText).
  FetchEnd Fetch(const std::string& url, std::size_t maxBytes, std::string* body, Message* failure);
  // Fetches and checks the signature of `body`: Refused (logged) when it is
  // not valid, Abandoned when the task was abandoned meanwhile.
  enum class SignatureEnd { Valid, Refused, Abandoned };
  SignatureEnd CheckSignature(const std::string& url, const std::string& body);
  void Refuse(const std::string& url, const Message& reason);
  // The check of the listed files and the run's plan (RunPlan) made from
  // it, then PrepareRun (see Run). The entries are taken: they are let go as
  // their tasks are made.
  void CheckFiles(ManifestEntries entries, const std::string& clientDirectory);
  // The swarm of the plan's fetches whose entries name a file of it, begun
  // (null when there is none or it cannot begin, told in a line); `keys`
  // receives, per decision, the file's key in it (or SIZE_MAX).
  std::shared_ptr<SwarmRun> BeginSwarm(const RunPlan& plan, const ManifestEntries& entries, const LocalPlaces& places,
                                       std::vector<std::size_t>& keys);
  // The delta updates prepared by the check, by entry number in increasing order.
  using PreparedDeltas = std::vector<std::pair<std::uint32_t, std::shared_ptr<PreparedDelta>>>;
  // Looks at every path of `list` (relative to `prefix`) and digests the
  // regular files, reporting progress, into `files`; `previousRecords`: the
  // size of the check cache at `cachePath`. An entry with delta sources
  // whose large file is digested and likely to be fetched (its size is not
  // the listed one, or the cache's record of it no longer holds) has its
  // block index fetched first and its plan made from the digest's read
  // (`prepared`). False when the task was abandoned or the check stopped:
  // nothing is to be done with the findings.
  bool CheckPaths(const ManifestEntries& entries, const CheckList& list, const std::string& prefix,
                  const std::string& cachePath, std::vector<CheckedFile>& files, std::size_t& previousRecords,
                  PreparedDeltas& prepared);
  // Removes what earlier runs left of the files the check found current
  // (RemoveDownloadsOf: a partial download, a delta),
  // which nothing will continue; a failed removal is one line, "删除文件%s
  // 失败！" with the cause.
  void RemoveLeftoversOfCurrentFiles(const RunPlan& plan, const LocalPlaces& places, const CheckList& list,
                                     const std::vector<CheckedFile>& files);
  // The plan carried out: modes set, tasks made and handed over in manifest
  // order with the plan's log lines (a FetchDelta task with its prepared
  // delta), or, when the fetches do not fit, the log lines and the space
  // shortage.
  void PrepareRun(RunPlan plan, ManifestEntries entries, std::optional<LocalPlaces> places,
                  const PreparedDeltas& prepared);

  std::thread thread_;
  Event startEvent_;
  std::atomic<bool> abandoned_{false};
  TransferLimits limits_;
  TransferService* service_ = nullptr;
  std::size_t maxManifestBytes_;
  TrustedKeys trustedKeys_;
  Clock* clock_;
  bool fullCheck_ = false;
  unsigned checkThreads_ = 0;
  // Local paths already handed over in this run: a later attempt never hands
  // the same path over twice.
  PathSet handedOver_;  // relative to the client's directory
  SwarmSettings swarmSettings_;
  std::string swarmListen_;
  bool swarmDiscovery_ = true;
  std::optional<SwarmBinding> swarmBinding_;  // the delivered manifest's (worker thread)
  std::shared_ptr<SwarmRun> swarm_;           // the run's swarm, once begun (worker thread)
  // Removes what a crashed run left beside the listed files (worker thread).
  std::unique_ptr<LeftoverTemporaries> leftovers_;
};

}  // namespace updater
