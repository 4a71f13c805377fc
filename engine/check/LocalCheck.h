// The local check: what is on disk at each listed path, and its MD5 digest,
// computed on every core and taken up in manifest order.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/check/CheckFigures.h"
#include "engine/fetch/BlockIndex.h"
#include "engine/fetch/DeltaPlan.h"
#include "engine/files/CheckCache.h"
#include "engine/task/WorkerPool.h"
#include "os/File.h"

namespace updater {

// What the check found at one path.
struct CheckedFile {
  enum class Finding {
    Missing,       // nothing there
    Digested,      // a regular file, digested now
    Reused,        // a regular file whose cached digest still holds
    SymbolicLink,  // a link: not followed, not digested
    Directory,     // cannot be checked
    NotRegular,    // a FIFO, socket or device: cannot be checked, never opened
    Unreadable,    // could not be opened or read (`error`)
    Stopped,       // the check was stopped before this file was done
  };
  FileIdentity identity;          // Digested, Reused
  std::int64_t lookedAtNs = 0;    // Digested: the wall clock just before it was opened; Reused: the record's
  std::array<char, 32> digest{};  // Digested, Reused: lowercase hexadecimal
  int error = 0;                  // Unreadable: errno
  Finding finding = Finding::Missing;

  bool IsFile() const { return finding == Finding::Digested || finding == Finding::Reused; }
  std::string DigestText() const { return std::string(digest.data(), digest.size()); }
};

// A delta plan made from the same read of a file as its digest: the block
// index of the file's new version came before the check (ManifestTask), and
// the old copy is read once for both (PlanAndDigest, engine/fetch/DeltaPlan.h).
// The finding and the digest are those of a file digested alone.
struct PlanAlong {
  std::size_t item = 0;               // the item whose file is the old copy
  const BlockIndex* index = nullptr;  // borrowed for the check
  std::optional<DeltaPlan> plan;      // set when the file was read to its end
  FileIdentity identity;              // of the file read, as it was opened
};

// Threads: Look, Digest and Run block the calling thread; the files are
// looked at and digested on the pool's threads; `delivered` runs on the
// calling thread. The cache is borrowed, read-only, used by Look only (it may
// go once Look has returned), and may be null (a full check: every regular
// file is digested).
class LocalCheck {
 public:
  // A view of a text the caller keeps alive during the check.
  struct Item {
    std::string_view path;  // relative to the directory; also the cache's key
  };
  using Delivered = std::function<bool(std::size_t index, const CheckedFile& file, const CheckFigures& figures)>;

  // `directory` is put before every item's path: the client's directory
  // with a trailing "/".
  LocalCheck(const CheckCache* cache, WorkerPool& pool, std::string directory);

  // Looks at every path (lstat) and takes the cached digests that still
  // hold: `files` gets one finding per item, Digested standing for a regular
  // file still to be digested. Cheap, and it gives the byte total before any
  // digest starts.
  void Look(const std::vector<Item>& items, std::vector<CheckedFile>& files);
  // Digests the regular files Look left to it (opened only as regular files:
  // File::Access::Read), in increasing order of index across the pool's threads.
  // `delivered` gets each item's finding in index order, with the figures so
  // far; when it returns false the check ends early. `stop` is looked at
  // between files and between the blocks of a file; what it cuts short is
  // delivered as Stopped. `files` keeps every finding delivered (the caller
  // decides on them without a copy of its own). `plans` (sorted by item,
  // each item once; may be null) are made as their files are digested, each
  // on the worker that digests its file and the digest beside it on a
  // thread of its own.
  void Digest(const std::vector<Item>& items, std::vector<CheckedFile>& files, const Delivered& delivered,
              const std::atomic<bool>& stop, std::vector<PlanAlong>* plans = nullptr);
  // Look, then Digest.
  void Run(const std::vector<Item>& items, const Delivered& delivered, const std::atomic<bool>& stop);

 private:
  const CheckCache* cache_;
  WorkerPool& pool_;
  const std::string directory_;
};

// The wall clock in nanoseconds since the epoch (what file times are in).
std::int64_t WallClockNanoseconds();

}  // namespace updater
