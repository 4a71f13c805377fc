// The swarm's own directory in the client's directory: its lock, and its
// copies of the release's files, made from old copies where that helps.
//
//   update.swarm/share.lock     held by whoever uses the directory (a run, or
//                               the sharing after it)
//   update.swarm/files/<name>/<path>
//                               the torrent's files as the mirrors publish
//                               them; kept from release to release, so an
//                               unchanged part of a file is found there again
// Any thread; objects share nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/swarm/SwarmRun.h"
#include "engine/text/Message.h"
#include "os/FileLock.h"

namespace updater {

class SwarmStorage {
 public:
  static constexpr const char* kDirectoryName = "update.swarm";

  // `clientDirectory` ends with '/'.
  explicit SwarmStorage(std::string clientDirectory);

  // Where the torrent's files are stored (the storage directory libtorrent
  // is given), ending with '/'.
  const std::string& filesDirectory() const { return files_; }

  // Makes the directory and takes its lock, waiting up to `wait` for a
  // holder. Nothing (held) or the line that tells why not: another updater
  // shares from it, or the system's words.
  std::optional<Message> Lock(FileLock& lock, std::chrono::milliseconds wait) const;

  // Readies the swarm's copy at `storagePath` for a file of `size` bytes:
  // when there is none yet and the file is plain, it is made from the old
  // copy at the order's target: with block indexes (`deltas`, fetched through
  // `route` from the first that answers with an index of this file), the
  // blocks the old copy holds anywhere are put where the new file has them
  // (DeltaPlan) and the rest left as zeros; without, the old copy's bytes as
  // they are. Every copy is cut or padded to `size`. What is there is then
  // checked by the swarm, which fetches only what does not match. A failure
  // leaves nothing worse than no copy (all is fetched).
  void Prepare(const std::string& storagePath, const SwarmFileOrder& file, std::uint64_t size,
               const FetchRoute& route) const;

 private:
  std::string client_;  // the client's directory: only the directories below it are made
  std::string root_;
  std::string files_;
};

}  // namespace updater
