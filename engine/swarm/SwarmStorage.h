// The swarm's own directory in the client's directory: its lock, and its
// copies of the release's files, made from old copies where that helps.
//
//   update.swarm/share.lock     held by whoever uses the directory (a run, or
//                               the sharing after it)
//   update.swarm/files/<name>/<path>
//                               the torrent's files as the mirrors publish
//                               them; kept from release to release, so an
//                               unchanged part of a file is found there again;
//                               what the current torrent does not name is
//                               removed (RemoveStale), and everything once a
//                               release offers no swarm or peers are off
//                               (Clear): the copies then serve nothing
// Nothing in the directory is ever reached through a symbolic link: a run
// refuses the swarm (Refusal) when a part of a path it would use is one.
// Any thread; objects share nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

  // Before the directory is used: the line that refuses it when the
  // directory, its files/ or share.lock, or a part of one of `storagePaths`
  // (full paths below filesDirectory()) is there as anything but a real
  // directory (a file for a path's last part, the lock): a symbolic link, a
  // FIFO, a device, a path that cannot be looked at. Nothing when all is
  // well (parts not there yet are well: they are made as they are needed).
  std::optional<Message> Refusal(const std::vector<std::string>& storagePaths) const;

  // With the lock held: removes from filesDirectory() every file and link
  // that is not one of `kept` (paths relative to filesDirectory(), the
  // current torrent's files), and the directories left empty; never
  // following a link, nothing outside the directory. Returns how many went.
  std::size_t RemoveStale(const std::vector<std::string>& kept) const;

  // For a run whose release offers no swarm, or with peers off: the copies
  // are removed when the directory is there and its lock is free at once
  // (the sharing of an earlier run still holds it: left for a later run).
  // The directory and its lock file stay (a lock file is never removed:
  // FileLock). Returns how many files went.
  std::size_t Clear() const;

 private:
  std::string client_;  // the client's directory: only the directories below it are made
  std::string root_;
  std::string files_;
};

}  // namespace updater
