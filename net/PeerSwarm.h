// The swarm behind one seam: a BitTorrent session (libtorrent) that shares
// one release's files with other players. Library types stay out of this
// header; callers see paths, piece numbers and byte counts.
//
// What the session does: it listens on a port the system picks
// (PeerSwarmOptions::listenInterfaces), finds peers through the trackers the
// torrent names and local service discovery, never through the DHT, UPnP or
// NAT-PMP, and uploads at most uploadBytesPerSecond to every peer, also to
// peers on the LAN or on loopback (the library exempts those by default; the
// session puts every address in the rate-limited class). libtorrent checks
// every piece against the torrent's v2 hash trees before it counts as held,
// whether a peer sent it or AddPiece gave it; a peer sending bad data is
// dropped. It never trusts what is on disk without checking it (no
// flag that takes files as complete unchecked). Its own web sources are never used: mirrors are fed in
// through AddPiece by the caller.
//
// Threads: libtorrent runs its own threads (network, disk, hashing). Every
// method of PeerSwarm may be called from any thread; calls are serialised by
// the library (each waits for its network thread). Events (hash failures,
// file errors) are gathered by Poll, which one thread calls.
//
// Ownership: the object owns the session and, once added, the torrent; the
// destructor stops the session and waits for its threads (file handles
// included): after it the storage files are closed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

// One file of a torrent, as the torrent lays it out.
struct TorrentFile {
  int index = 0;             // the file's number in the torrent (pad files have numbers too)
  std::string path;          // relative to the torrent's name directory, "/" separated
  std::string storagePath;   // where it is stored below the storage directory: the name directory included
  std::uint64_t size = 0;    // bytes
  std::uint64_t offset = 0;  // where it begins in the torrent's byte space (pieces are cut from it)
};

// What a torrent describes: the v2 info-hash, the name directory, the piece
// size and the files (pad files left out), in the torrent's order.
struct TorrentLayout {
  std::string v2;  // 64 lowercase hex digits; empty for a torrent without a v2 part
  std::string name;
  std::uint32_t pieceLength = 0;
  std::uint64_t totalSize = 0;  // the byte space pieces are cut from, pad files included
  int pieceCount = 0;
  std::vector<TorrentFile> files;
};

// Reads a .torrent file's bytes (bencoded). Empty, with the library's words
// in `error`, when they are not a torrent the library accepts (a tampered
// piece layer is refused here). Pure; any thread.
std::optional<TorrentLayout> ReadTorrent(std::string_view bytes, std::string* error);

struct PeerSwarmOptions {
  // Where the session listens (libtorrent's "listen_interfaces" form);
  // port 0: one the system picks.
  std::string listenInterfaces = "0.0.0.0:0,[::]:0";
  // The cap on what this machine uploads, bytes per second; 0: nothing is
  // uploaded (no peer is ever unchoked).
  std::uint32_t uploadBytesPerSecond = 0;
  bool localDiscovery = true;
};

// The session's figures as they stand.
struct SwarmFigures {
  int peers = 0;                // connected peers
  std::uint64_t fromPeers = 0;  // payload bytes received from peers, in total
  std::uint64_t peerRate = 0;   // payload bytes per second from peers, now
  std::uint64_t uploaded = 0;   // payload bytes sent to peers, in total
  bool checking = false;        // the files on disk are being checked
};

// What Poll gathered since the call before.
struct SwarmEvents {
  std::vector<int> failedPieces;        // pieces that failed their hash check (from a peer or AddPiece)
  std::vector<std::string> fileErrors;  // the library's words about a storage file it could not use
  bool trackerAnswered = false;         // a tracker answered an announce
  bool checked = false;                 // the check of what the files on disk hold is done (once, after Add)
};

class PeerSwarm {
 public:
  // A session, started; null with the library's words in `error` when it
  // cannot start (no port to listen on, no threads).
  static std::unique_ptr<PeerSwarm> Start(const PeerSwarmOptions& options, std::string* error);
  ~PeerSwarm();
  PeerSwarm(const PeerSwarm&) = delete;
  PeerSwarm& operator=(const PeerSwarm&) = delete;

  // Adds the torrent of `torrentBytes` (one per session), its files stored
  // under `directory` (`directory`/<name>/<path>), only the files numbered
  // in `wanted` fetched. What those files hold already is checked first.
  // False with the library's words in `error` when it is refused.
  bool Add(std::string_view torrentBytes, const std::string& directory, const std::vector<int>& wanted,
           std::string* error);

  // Which pieces are held (checked); empty before Add.
  std::vector<bool> HeldPieces() const;
  // How many connected peers hold each piece.
  std::vector<int> Availability() const;
  // The pieces the session is fetching from peers now.
  std::vector<int> PiecesInFlight() const;
  // The checked bytes of file `index` held.
  std::uint64_t FileBytes(int index) const;
  SwarmFigures Figures() const;

  // Gives the session piece `piece`, fetched some other way: the bytes of
  // the piece's range of its file (a file's last piece may be short; the
  // pad that fills it is added here). It is checked like a peer's (a failure
  // shows in Poll) and then shared. Asynchronous.
  void AddPiece(int piece, std::vector<char> data);

  // Collects the events since the last call. One thread.
  SwarmEvents Poll();

  // Connects to a peer directly (tests on loopback, where local service
  // discovery does not reach).
  void ConnectPeer(const std::string& address, int port);
  // Whether the torrent names trackers.
  bool HasTrackers() const;
  // The TCP port the session listens on (0 before it listens).
  int ListenPort() const;

 private:
  struct State;
  explicit PeerSwarm(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace updater
