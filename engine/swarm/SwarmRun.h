// One run's swarm: the files of a release that come from peers and mirrors
// together. Made by the manifest task for the files the run must fetch whose
// entries name a file of the bound torrent; each of their download tasks
// waits for its file here (SharedSource) and installs it as always.
//
// On disk, in the client's directory (engine/files/OwnFiles.h):
//   update.swarm/share.lock             held by the run (or the sharing after
//                                       it) that uses the directory
//   update.swarm/files/<name>/<path>    the swarm's own copies of the files;
//                                       what the torrent does not name is
//                                       removed (SwarmStorage.h)
// The installed files are never opened by the swarm: it shares its own
// copies, so the game starts and a next run updates whatever the swarm does.
//
// Threads: Begin runs on the manifest task's thread. The run then keeps one
// thread of its own that watches the session every 100 ms (what it holds,
// what peers hold, the mirrors' rate) and up to kMirrorRequests threads
// fetching from the mirrors; Wait is called on download tasks' threads.
// Ownership: shared by the download tasks of its files and the sharing after
// the hand-off (SwarmSharing.h); the last owner's release stops the session
// and waits for every thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/fetch/DeltaSource.h"
#include "engine/fetch/FetchRequest.h"
#include "engine/fetch/SharedSource.h"
#include "engine/swarm/SwarmBinding.h"
#include "engine/swarm/SwarmSettings.h"
#include "engine/text/Message.h"

namespace updater {

// One file the run wants from the swarm.
struct SwarmFileOrder {
  std::string swarmPath;          // the entry's `swarm`: the file's path in the torrent, under its name
  std::uint64_t size = 0;         // the listed size: the published (packed) file's
  std::vector<std::string> urls;  // the entry's mirror addresses, in order
  std::string localPath;          // the target: an old copy there is used first
  bool packed = false;            // `unzip`: the published file is packed, the target is not
  // The entry's block indexes, when its old copy is to be planned against
  // them (a plain file with a local copy): the copy's matching blocks are
  // put in place, the rest left to the swarm.
  std::vector<DeltaSource> deltas;
  std::string md5;  // the entry's md5 text (the block index must name it)
};

// Everything Begin needs, as values.
struct SwarmOrder {
  SwarmBinding binding;
  std::string clientDirectory;  // ends with '/'
  std::vector<SwarmFileOrder> files;
  SwarmSettings settings;
  FetchRoute route;
  // Where the session listens, and whether it looks for peers on the local
  // network (test seams: tests stay on loopback; PeerSwarmOptions' defaults).
  std::string listenInterfaces;
  bool localDiscovery = true;
  // The room on the client's file system beyond what the run needs without
  // the swarm (SpaceCheck), when known: the swarm's own copies must fit in
  // it, or the files come from their mirrors as always.
  std::optional<std::uint64_t> spareBytes;
};

// Bytes of the run's files, by where they came from.
struct SwarmTally {
  std::uint64_t fromPeers = 0;
  std::uint64_t fromMirrors = 0;
};

class SwarmRun final : public SharedSource {
 public:
  // How many range requests go to the mirrors at once (as many as downloads).
  static constexpr int kMirrorRequests = 6;

  using LogFunction = std::function<void(Message)>;

  // Fetches the torrent from the binding's addresses in order (at most
  // 64 MiB), refuses it unless its v2 info-hash is the binding's, readies
  // the swarm's directory (no part of the torrent's paths there a symbolic
  // link or anything but a file or directory; its lock; the files the torrent does
  // not name removed; the copies to write fitting in the order's
  // spareBytes), builds what old copies give there, starts the session and
  // adds the torrent with the order's files wanted. Null, with one line
  // through `log`, when any of that fails: the files then come from their
  // mirrors as always. A file of the order that the torrent lacks, or has
  // with another size, is left out (Wait answers Unavailable for it).
  // `stop`: asked while the torrent is fetched.
  static std::shared_ptr<SwarmRun> Begin(SwarmOrder order, LogFunction log, std::function<bool()> stop);

  ~SwarmRun() override;

  // SharedSource: `key` is the file's place in the order's files.
  Outcome Wait(std::size_t key, TaskProgress& progress, const std::atomic<bool>& cancel) override;
  // SharedSource: once every file of the order is done, the run's tally
  // line is logged (SwarmBytes: from peers, and from the mirrors: the
  // swarm's ranges and what the files' own downloads fetched).
  void Done(std::size_t key, std::uint64_t mirrorBytes) override;

  // What came from where so far (the mirrors' bytes: the swarm's ranges and
  // the files' own downloads told by Done).
  SwarmTally Tally() const;
  // The settings the run was begun with.
  const SwarmSettings& settings() const;
  // Lines go nowhere from now on (the log's owner is going away). Any thread.
  void DetachLog();
  // Stops asking the mirrors: no request is started after this, and the
  // ones running are ended and waited for (the run's transfer service may go
  // after it). Peers go on sharing with it. Any thread.
  void StopFetching();
  // The session's port (tests).
  int ListenPort() const;
  // Connects to another player directly (tests on loopback).
  void ConnectPeer(const std::string& address, int port);

  struct State;
  explicit SwarmRun(std::unique_ptr<State> state);

 private:
  std::unique_ptr<State> state_;
};

}  // namespace updater
