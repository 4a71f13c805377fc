// The swarm's description of a release: a BitTorrent torrent (v2 with a v1
// part, so both kinds of client can join) of the files as the mirrors serve
// them, written by updater-manifest --swarm beside the manifest, which binds
// it by its v2 info-hash (docs/swarm.md).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace updater {

struct SwarmTorrentRequest {
  // The release directory; the torrent's files are read from it. Its own
  // name is the torrent's name directory.
  std::filesystem::path release;
  // Published paths relative to `release` ("/"-separated, packed files as
  // "X.packed"), each with its size; none of size 0.
  struct File {
    std::string path;
    std::uint64_t size = 0;
  };
  std::vector<File> files;
  std::vector<std::string> trackers;  // announce list, one tier each, in order
  int pieceBytes = 0;                 // 0: libtorrent's choice for the total size
};

struct SwarmTorrent {
  std::vector<char> bytes;  // the bencoded torrent
  std::string v1;           // 40 lowercase hex digits: SHA-1 of the info dictionary
  std::string v2;           // 64 lowercase hex digits: SHA-256 of the info dictionary
};

// Hashes the files and builds the torrent. False with `why` set when a file
// cannot be read or changed size since it was listed.
bool MakeSwarmTorrent(const SwarmTorrentRequest& request, SwarmTorrent* torrent, std::string* why);

}  // namespace updater
