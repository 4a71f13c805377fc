#include "engine/swarm/SwarmRun.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "engine/swarm/MirrorFeed.h"
#include "engine/swarm/PieceMap.h"
#include "engine/swarm/SwarmStorage.h"
#include "engine/task/TaskProgress.h"
#include "engine/text/MessageFormat.h"
#include "net/PeerSwarm.h"
#include "os/File.h"
#include "os/FileLock.h"

namespace updater {

namespace {

// A torrent names a release's files; anything near this size is not one.
constexpr std::size_t kMaxTorrentBytes = 64u << 20;
constexpr auto kWatchInterval = std::chrono::milliseconds(100);
// The mirrors' rate while peers deliver: what the peers leave of the target,
// never below the floor (a target of 2 MB/s kept the origin's share near a
// fifth with 20 players in the test world, docs/benchmarks.md).
constexpr std::uint64_t kMirrorTargetBytesPerSecond = 2u << 20;
constexpr std::uint64_t kMirrorFloorBytesPerSecond = 128u << 10;
// A range request's size: large with no peers (few requests, the mirror's
// own speed), small while peers deliver (the rest may come from them, and a
// request ended early throws away what the mirror had already sent).
constexpr std::uint64_t kAloneRunBytes = 4u << 20;
constexpr std::uint64_t kSharedRunBytes = 256u << 10;
// A piece that fails its check this often, or a file whose mirrors fail this
// often, is left to the task's own path (which tells why).
constexpr int kMaxPieceFailures = 3;
constexpr int kMaxMirrorFailures = 2;
// A file that gains no byte for this long is left to the task's own path.
constexpr auto kStallLimit = std::chrono::seconds(60);
// A piece handed over waits this long for its check before it is asked
// again; a piece that never passed counts as failed once.
constexpr auto kDeliveredWait = std::chrono::seconds(5);
// Before the mirrors are first asked, the trackers get this long to name
// peers (ended early by their answer, or by peers): what peers hold is then
// known and asked of the mirrors last. With no tracker there is no wait; a
// tracker that never answers costs the mirrors no more than this.
constexpr auto kTrackerGrace = std::chrono::milliseconds(300);
constexpr auto kPeerGrace = std::chrono::milliseconds(200);
// Peers count as delivering while they sent payload within this long: only
// then are the mirrors paced and asked in smaller, fewer requests. Peers
// merely connected (choked, or stuck in their handshake) hold nothing back.
constexpr auto kPeersIdle = std::chrono::seconds(2);
// The wait for the swarm's directory held by the sharing of an earlier run.
constexpr auto kShareLockWait = std::chrono::milliseconds(5000);

enum class PieceState : std::uint8_t { Idle, Fetching, Delivered };

struct FileState {
  bool usable = false;  // in the torrent, with the listed size
  int torrentIndex = -1;
  FilePieces pieces;
  std::string storagePath;
  bool ready = false;     // all pieces held (watcher thread, under State::mutex)
  bool complete = false;  // ready, and told to the waiting task (guarded by State::mutex)
  bool failed = false;    // guarded by State::mutex
  int mirrorFailures = 0;
  std::uint64_t heldBytes = 0;  // guarded by State::mutex
};

std::string Lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return text;
}

}  // namespace

struct SwarmRun::State {
  SwarmOrder order;
  LogFunction log;  // guarded by logMutex
  std::mutex logMutex;
  FileLock shareLock;  // declared before the session: released after its files are closed
  std::unique_ptr<PeerSwarm> swarm;
  std::vector<FileState> files;
  std::vector<int> ownerOf;  // per piece: the file wanting it, or -1
  std::vector<PieceState> pieces;
  std::vector<bool> held;        // per piece, as the session last said
  std::vector<bool> peersFetch;  // per piece: the session fetches it from peers
  std::vector<std::chrono::steady_clock::time_point> deliveredAt;
  std::vector<int> failures;
  MirrorPace pace;
  std::atomic<std::uint64_t> fromMirrors{0};
  // The files' tasks that are done, and what they fetched from their own
  // addresses (guarded by mutex).
  std::vector<bool> done;
  std::uint64_t ownFetches = 0;
  std::atomic<bool> stop{false};
  std::atomic<bool> fetching{true};
  bool reported = false;  // the run's tally line (guarded by mutex)
  // Watcher thread: the end of the trackers' grace, and when peers last
  // delivered (none yet: peersDelivered is empty).
  std::chrono::steady_clock::time_point graceEnd;
  std::optional<std::chrono::steady_clock::time_point> peersDelivered;
  bool peersSeen = false;

  std::mutex mutex;  // the files' states, the pieces' states, the jobs
  std::condition_variable changed;
  std::deque<MirrorJob> jobs;
  int jobsRunning = 0;
  std::condition_variable jobAdded;
  std::condition_variable jobEnded;
  std::thread watcher;
  std::vector<std::thread> workers;

  void Log(Message line) {
    std::lock_guard<std::mutex> lock(logMutex);
    if (log) log(std::move(line));
  }
  void Watch();
  void Work();
  // Whether the mirrors may be asked now (the trackers' grace is over).
  bool MayAskMirrors(const SwarmFigures& figures, bool trackerAnswered);
  // Whether peers sent payload lately (kPeersIdle).
  bool PeersDelivering() const;
  SwarmEvents TakeEvents();  // the failures taken in; the rest for Watch
  void TakeHeld(const std::vector<bool>& nowHeld);
  void Pace(const SwarmFigures& figures, std::chrono::steady_clock::time_point& lastPaced);
  void Schedule(const SwarmFigures& figures);
  void EndJob(const MirrorJob& job, const MirrorEnd& end);
  void Publish();
};

namespace {

// The torrent's bytes from the binding's addresses in order; each failed
// address is told in a line.
std::optional<std::string> FetchTorrent(const SwarmOrder& order, const SwarmRun::LogFunction& log,
                                        const std::function<bool()>& stop, std::string* from) {
  for (const std::string& url : order.binding.urls) {
    if (stop()) return std::nullopt;
    FetchRequest request(url, RequestLines::Plain, order.route, stop);
    CappedBody body(kMaxTorrentBytes, stop);
    const HttpResult result = request.Perform(body);
    if (result.outcome == HttpOutcome::Completed && body.status() == 200 && !body.tooLong()) {
      *from = url;
      return body.TakeBytes();
    }
    if (stop()) return std::nullopt;
    log(body.status() != 0 && body.status() != 200 ? FetchFailureText(url, body.status())
                                                   : FetchFailureText(url, result));
  }
  return std::nullopt;
}

// The torrent's files matched to the order's.
std::vector<FileState> MatchFiles(const SwarmOrder& order, const TorrentLayout& layout, const std::string& storage) {
  std::vector<FileState> files(order.files.size());
  for (std::size_t k = 0; k < order.files.size(); ++k) {
    const SwarmFileOrder& wanted = order.files[k];
    const auto found = std::find_if(layout.files.begin(), layout.files.end(),
                                    [&](const TorrentFile& file) { return file.path == wanted.swarmPath; });
    if (found == layout.files.end() || found->size != wanted.size) continue;
    const std::optional<FilePieces> pieces = PiecesOf(*found, layout.pieceLength);
    if (!pieces) continue;
    files[k].usable = true;
    files[k].torrentIndex = found->index;
    files[k].pieces = *pieces;
    files[k].storagePath = storage + found->storagePath;
  }
  return files;
}

// The bytes the swarm writes in its directory for `files`: each wanted
// file's size less what its copy there holds already.
std::uint64_t BytesToWrite(const std::vector<FileState>& files) {
  std::uint64_t bytes = 0;
  for (const FileState& file : files) {
    if (!file.usable) continue;
    FileIdentity held;
    const std::uint64_t there = LookAtPath(file.storagePath, &held) == PathKind::Regular ? held.size : 0;
    const std::uint64_t missing = file.pieces.size - std::min(there, file.pieces.size);
    bytes += std::min(missing, std::numeric_limits<std::uint64_t>::max() - bytes);
  }
  return bytes;
}

// The swarm's directory made ready for `state`'s files: no part of the
// torrent's paths there a link, its lock taken, what the torrent does not name removed, room for
// what is to be written. The line that tells why not otherwise.
std::optional<Message> ReadyStorage(const SwarmStorage& storage, const TorrentLayout& layout, const SwarmOrder& order,
                                    SwarmRun::State& state) {
  // Every file of the torrent: the session looks at those it does not
  // fetch as well (what they hold is shared).
  std::vector<std::string> named;
  std::vector<std::string> used;
  for (const TorrentFile& file : layout.files) {
    named.push_back(file.storagePath);
    used.push_back(storage.filesDirectory() + file.storagePath);
  }
  if (std::optional<Message> refused = storage.Refusal(used)) return refused;
  if (std::optional<Message> refused = storage.Lock(state.shareLock, kShareLockWait)) return refused;
  storage.RemoveStale(named);
  const std::uint64_t needed = BytesToWrite(state.files);
  if (order.spareBytes && needed > *order.spareBytes) {
    return Message(TextId::SwarmNoRoom, {FormatMegabytes(needed), FormatMegabytes(*order.spareBytes)});
  }
  return std::nullopt;
}

}  // namespace

std::shared_ptr<SwarmRun> SwarmRun::Begin(SwarmOrder order, LogFunction log, std::function<bool()> stop) {
  if (order.files.empty() || order.binding.urls.empty()) return nullptr;
  std::string torrentUrl;
  const std::optional<std::string> torrent = FetchTorrent(order, log, stop, &torrentUrl);
  if (!torrent) {
    if (!stop()) log(Message(TextId::SwarmTorrentNotFetched));
    return nullptr;
  }
  std::string why;
  const std::optional<TorrentLayout> layout = ReadTorrent(*torrent, &why);
  if (!layout) {
    log(Message(TextId::SwarmTorrentUnreadable, {torrentUrl, why}));
    return nullptr;
  }
  if (layout->v2.empty() || layout->v2 != Lowercase(order.binding.v2)) {
    log(Message(TextId::SwarmTorrentRefused, {torrentUrl, Lowercase(order.binding.v2), layout->v2}));
    return nullptr;
  }
  auto state = std::make_unique<State>();
  const SwarmStorage storage(order.clientDirectory);
  state->files = MatchFiles(order, *layout, storage.filesDirectory());
  if (std::optional<Message> refused = ReadyStorage(storage, *layout, order, *state)) {
    log(std::move(*refused));
    return nullptr;
  }
  for (std::size_t k = 0; k < order.files.size(); ++k) {
    const FileState& file = state->files[k];
    if (file.usable) storage.Prepare(file.storagePath, order.files[k], file.pieces.size, order.route);
  }
  PeerSwarmOptions options;
  if (!order.listenInterfaces.empty()) options.listenInterfaces = order.listenInterfaces;
  options.uploadBytesPerSecond = std::min<std::uint32_t>(order.settings.uploadKiBPerSecond, 1u << 21) * 1024u;
  options.localDiscovery = order.localDiscovery;
  state->swarm = PeerSwarm::Start(options, &why);
  std::vector<int> wanted;
  for (const FileState& file : state->files) {
    if (file.usable) wanted.push_back(file.torrentIndex);
  }
  if (!state->swarm || !state->swarm->Add(*torrent, storage.filesDirectory(), wanted, &why)) {
    log(Message(TextId::SwarmNotStarted, {why}));
    return nullptr;
  }
  state->ownerOf.assign(static_cast<std::size_t>(layout->pieceCount), -1);
  for (std::size_t k = 0; k < state->files.size(); ++k) {
    FileState& file = state->files[k];
    file.failed = !file.usable;
    for (int p = 0; file.usable && p < file.pieces.count; ++p) {
      state->ownerOf[static_cast<std::size_t>(file.pieces.first + p)] = static_cast<int>(k);
    }
  }
  state->pieces.assign(state->ownerOf.size(), PieceState::Idle);
  state->deliveredAt.resize(state->ownerOf.size());
  state->failures.assign(state->ownerOf.size(), 0);
  state->done.assign(state->files.size(), false);
  state->order = std::move(order);
  state->log = std::move(log);
  return std::make_shared<SwarmRun>(std::move(state));
}

SwarmRun::SwarmRun(std::unique_ptr<State> state) : state_(std::move(state)) {
  State& s = *state_;
  try {
    s.watcher = std::thread([&s] { s.Watch(); });
    for (int k = 0; k < kMirrorRequests; ++k) s.workers.emplace_back([&s] { s.Work(); });
  } catch (const std::system_error&) {
    // Fewer threads: the ones made carry the work; with none, every Wait
    // ends Unavailable once the stall limit passes.
  }
}

SwarmRun::~SwarmRun() {
  State& s = *state_;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.stop = true;
  }
  s.jobAdded.notify_all();
  s.changed.notify_all();
  for (std::thread& worker : s.workers) worker.join();
  if (s.watcher.joinable()) s.watcher.join();
  s.swarm.reset();
}

SharedSource::Outcome SwarmRun::Wait(std::size_t key, TaskProgress& progress, const std::atomic<bool>& cancel) {
  State& s = *state_;
  if (key >= s.files.size() || !s.files[key].usable) return Outcome{End::Unavailable, {}};
  const FileState& file = s.files[key];
  progress.SetSize(file.pieces.size);
  progress.SetBytesDone(0);
  progress.BeginCounting();
  progress.SetState(DownloadState::Downloading);
  std::uint64_t shown = 0;
  auto lastGain = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(s.mutex);
  for (;;) {
    if (file.heldBytes > shown) {
      progress.Count(file.heldBytes - shown);
      shown = file.heldBytes;
      lastGain = std::chrono::steady_clock::now();
    }
    if (file.complete) return Outcome{End::Ready, file.storagePath};
    if (cancel.load()) return Outcome{End::Cancelled, {}};
    if (file.failed || s.stop) return Outcome{End::Unavailable, {}};
    if (std::chrono::steady_clock::now() - lastGain > kStallLimit) {
      s.files[key].failed = true;
      return Outcome{End::Unavailable, {}};
    }
    s.changed.wait_for(lock, std::chrono::milliseconds(200));
  }
}

void SwarmRun::Done(std::size_t key, std::uint64_t mirrorBytes) {
  State& s = *state_;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.ownFetches += mirrorBytes;
    if (key < s.done.size()) s.done[key] = true;
    if (s.reported || std::find(s.done.begin(), s.done.end(), false) != s.done.end()) return;
    s.reported = true;
  }
  // The last file's task tells its end after this: the hand-off follows the line.
  const SwarmTally tally = Tally();
  s.Log(Message(TextId::SwarmBytes, {std::to_string(tally.fromPeers), std::to_string(tally.fromMirrors)}));
}

SwarmTally SwarmRun::Tally() const {
  SwarmTally tally;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    tally.fromMirrors = state_->fromMirrors.load() + state_->ownFetches;
  }
  const std::uint64_t received = state_->swarm->Figures().fromPeers;
  // What was handed over through AddPiece is not the peers'.
  tally.fromPeers = received;
  return tally;
}

const SwarmSettings& SwarmRun::settings() const { return state_->order.settings; }

void SwarmRun::DetachLog() {
  std::lock_guard<std::mutex> lock(state_->logMutex);
  state_->log = nullptr;
}

void SwarmRun::StopFetching() {
  State& s = *state_;
  std::unique_lock<std::mutex> lock(s.mutex);
  s.fetching = false;
  s.jobs.clear();
  s.jobEnded.wait(lock, [&s] { return s.jobsRunning == 0; });
}

int SwarmRun::ListenPort() const { return state_->swarm->ListenPort(); }

void SwarmRun::ConnectPeer(const std::string& address, int port) { state_->swarm->ConnectPeer(address, port); }

void SwarmRun::State::Watch() {
  auto lastPaced = std::chrono::steady_clock::now();
  bool checked = false;
  while (!stop) {
    const SwarmEvents events = TakeEvents();
    TakeHeld(swarm->HeldPieces());
    const SwarmFigures figures = swarm->Figures();
    if (!checked && events.checked) {
      // The grace counts from the check's end: the first announce follows
      // it. Before it, what the files on disk hold is not known yet.
      checked = true;
      graceEnd =
          std::chrono::steady_clock::now() + (swarm->HasTrackers() ? kTrackerGrace : std::chrono::milliseconds(0));
    }
    Pace(figures, lastPaced);
    if (fetching && checked && MayAskMirrors(figures, events.trackerAnswered)) Schedule(figures);
    Publish();
    changed.notify_all();
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, kWatchInterval, [this] { return stop.load(); });
  }
}

bool SwarmRun::State::MayAskMirrors(const SwarmFigures& figures, bool trackerAnswered) {
  const auto now = std::chrono::steady_clock::now();
  if (trackerAnswered) graceEnd = std::min(graceEnd, now + kPeerGrace);
  if (figures.peers > 0 && !peersSeen) {
    peersSeen = true;
    graceEnd = std::min(graceEnd, now + kPeerGrace);
  }
  if (figures.peerRate > 0) peersDelivered = now;
  return now >= graceEnd;
}

bool SwarmRun::State::PeersDelivering() const {
  return peersDelivered && std::chrono::steady_clock::now() - *peersDelivered < kPeersIdle;
}

SwarmEvents SwarmRun::State::TakeEvents() {
  SwarmEvents events = swarm->Poll();
  for (const std::string& error : events.fileErrors) Log(Message(TextId::SwarmFileError, {error}));
  std::lock_guard<std::mutex> lock(mutex);
  for (const int piece : events.failedPieces) {
    if (piece < 0 || static_cast<std::size_t>(piece) >= pieces.size()) continue;
    pieces[static_cast<std::size_t>(piece)] = PieceState::Idle;
    const int owner = ownerOf[static_cast<std::size_t>(piece)];
    if (++failures[static_cast<std::size_t>(piece)] >= kMaxPieceFailures && owner >= 0) {
      files[static_cast<std::size_t>(owner)].failed = true;
    }
  }
  if (!events.fileErrors.empty()) {
    for (FileState& file : files) file.failed = file.failed || !file.ready;
  }
  return events;
}

void SwarmRun::State::TakeHeld(const std::vector<bool>& nowHeld) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(mutex);
  held = nowHeld;
  for (FileState& file : files) {
    if (!file.usable || file.ready) continue;
    std::uint64_t bytes = 0;
    for (int p = file.pieces.first; p < file.pieces.first + file.pieces.count; ++p) {
      const auto at = static_cast<std::size_t>(p);
      if (at < held.size() && held[at]) {
        bytes += RangeOf(file.pieces, p).length;
        pieces[at] = PieceState::Idle;
      } else if (pieces[at] == PieceState::Delivered && now - deliveredAt[at] > kDeliveredWait) {
        pieces[at] = PieceState::Idle;
        if (++failures[at] >= kMaxPieceFailures) file.failed = true;
      }
    }
    file.heldBytes = bytes;
    file.ready = bytes == file.pieces.size && !held.empty();
  }
}

void SwarmRun::State::Publish() {
  std::lock_guard<std::mutex> lock(mutex);
  for (FileState& file : files) {
    if (file.ready && !file.failed) file.complete = true;
  }
}

void SwarmRun::State::Pace(const SwarmFigures& figures, std::chrono::steady_clock::time_point& lastPaced) {
  const auto now = std::chrono::steady_clock::now();
  if (now - lastPaced < std::chrono::seconds(1)) return;
  lastPaced = now;
  if (figures.peers == 0 || figures.peerRate == 0) {
    pace.SetRate(std::nullopt);
  } else {
    const std::uint64_t left =
        kMirrorTargetBytesPerSecond > figures.peerRate ? kMirrorTargetBytesPerSecond - figures.peerRate : 0;
    pace.SetRate(std::max(left, kMirrorFloorBytesPerSecond));
  }
}

void SwarmRun::State::Schedule(const SwarmFigures& figures) {
  const bool peers = figures.peers > 0;
  const std::vector<int> availability = peers ? swarm->Availability() : std::vector<int>();
  const std::vector<int> inFlight = peers ? swarm->PiecesInFlight() : std::vector<int>();
  // While peers deliver, fewer and smaller requests: the rest may come from
  // them. Until they do, the mirrors are asked as if alone.
  const bool delivering = peers && PeersDelivering();
  const int maxJobs = delivering ? kMirrorRequests / 2 : kMirrorRequests;
  const std::uint64_t runBytes = delivering ? kSharedRunBytes : kAloneRunBytes;
  std::lock_guard<std::mutex> lock(mutex);
  if (!fetching || static_cast<int>(jobs.size()) + jobsRunning >= maxJobs) return;
  // What peers fetch now is left to them; a mirror's run also ends there
  // while they deliver (Work's `wanted`).
  std::vector<bool> fetchedByPeers(pieces.size(), false);
  for (const int piece : inFlight) {
    if (piece >= 0 && static_cast<std::size_t>(piece) < pieces.size())
      fetchedByPeers[static_cast<std::size_t>(piece)] = true;
  }
  peersFetch = delivering ? fetchedByPeers : std::vector<bool>();
  // The pieces no peer holds first, then the others nobody fetches: the
  // mirrors never wait for what peers hold but do not send (the pace, not
  // the choice of pieces, bounds what the mirrors give while peers deliver).
  for (const bool rare : {true, false}) {
    for (std::size_t k = 0; k < files.size(); ++k) {
      FileState& file = files[k];
      if (!file.usable || file.ready || file.failed) continue;
      std::vector<int> missing;
      for (int p = file.pieces.first; p < file.pieces.first + file.pieces.count; ++p) {
        const auto at = static_cast<std::size_t>(p);
        const bool heldByPeers = peers && at < availability.size() && availability[at] > 0;
        if (pieces[at] == PieceState::Idle && !fetchedByPeers[at] && !(at < held.size() && held[at]) &&
            heldByPeers != rare) {
          missing.push_back(p);
        }
      }
      const int maxPieces = static_cast<int>(std::max<std::uint64_t>(1, runBytes / file.pieces.pieceLength));
      for (const PieceRun& run : JoinRuns(missing, maxPieces)) {
        if (static_cast<int>(jobs.size()) + jobsRunning >= maxJobs) break;
        for (int p = run.first; p < run.first + run.count; ++p)
          pieces[static_cast<std::size_t>(p)] = PieceState::Fetching;
        jobs.push_back(MirrorJob{order.files[k].urls, file.pieces, run});
      }
    }
  }
  jobAdded.notify_all();
}

void SwarmRun::State::Work() {
  const std::function<bool()> stopped = [this] { return stop.load() || !fetching.load(); };
  const std::function<void(int, std::vector<char>)> deliver = [this](int piece, std::vector<char> data) {
    fromMirrors += data.size();
    {
      std::lock_guard<std::mutex> lock(mutex);
      pieces[static_cast<std::size_t>(piece)] = PieceState::Delivered;
      deliveredAt[static_cast<std::size_t>(piece)] = std::chrono::steady_clock::now();
    }
    swarm->AddPiece(piece, std::move(data));
  };
  // A run ends early where peers hold the next piece or are fetching it.
  const std::function<bool(int)> wanted = [this](int piece) {
    const auto at = static_cast<std::size_t>(piece);
    std::lock_guard<std::mutex> lock(mutex);
    return !(at < held.size() && held[at]) && !(at < peersFetch.size() && peersFetch[at]);
  };
  for (;;) {
    MirrorJob job;
    {
      std::unique_lock<std::mutex> lock(mutex);
      jobAdded.wait(lock, [this] { return stop || !jobs.empty(); });
      if (stop) return;
      job = std::move(jobs.front());
      jobs.pop_front();
      ++jobsRunning;
    }
    const MirrorEnd end = FetchRun(job, order.route, pace, deliver, wanted, stopped);
    EndJob(job, end);
  }
}

void SwarmRun::State::EndJob(const MirrorJob& job, const MirrorEnd& end) {
  std::lock_guard<std::mutex> lock(mutex);
  --jobsRunning;
  jobEnded.notify_all();
  for (int p = job.run.first + end.delivered; p < job.run.first + job.run.count; ++p) {
    pieces[static_cast<std::size_t>(p)] = PieceState::Idle;
  }
  if (end.failure && !end.stopped) {
    const int owner = ownerOf[static_cast<std::size_t>(job.run.first)];
    if (owner >= 0 && ++files[static_cast<std::size_t>(owner)].mirrorFailures >= kMaxMirrorFailures) {
      files[static_cast<std::size_t>(owner)].failed = true;
    }
  }
}

}  // namespace updater
