// The local check: what is on disk at each listed path, and its MD5 digest,
// computed on every core and taken up in manifest order.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/CheckCache.h"
#include "engine/CheckFigures.h"
#include "engine/CheckPool.h"
#include "os/RegularFile.h"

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
  Finding finding = Finding::Missing;
  std::array<char, 32> digest{};  // Digested, Reused: lowercase hexadecimal
  FileIdentity identity;          // Digested, Reused
  std::int64_t lookedAtNs = 0;    // Digested: the wall clock just before it was opened; Reused: the record's
  int error = 0;                  // Unreadable: errno

  bool IsFile() const { return finding == Finding::Digested || finding == Finding::Reused; }
  std::string DigestText() const { return std::string(digest.data(), digest.size()); }
};

// Threads: Run blocks the calling thread; the files are looked at and
// digested on the pool's threads; `delivered` runs on the calling thread.
// The cache is borrowed, read-only during Run, and may be null (a full
// check: every regular file is digested).
class LocalCheck {
 public:
  // Views of texts the caller keeps alive during Run.
  struct Item {
    std::string_view path;  // full local path
    std::string_view key;   // the cache's key: the path relative to the client's directory
  };
  using Delivered = std::function<bool(std::size_t index, const CheckedFile& file, const CheckFigures& figures)>;

  LocalCheck(const CheckCache* cache, CheckPool& pool);

  // First looks at every path (lstat) and takes the cached digests that still
  // hold, then digests the other regular files (opened only as regular files:
  // os/RegularFile), in increasing order of index across the pool's threads.
  // `delivered` gets each item's finding in index order, with the figures so
  // far; when it returns false the check ends early. `stop` is looked at
  // between files and between the blocks of a file; what it cuts short is
  // delivered as Stopped.
  void Run(const std::vector<Item>& items, const Delivered& delivered, const std::atomic<bool>& stop);

 private:
  const CheckCache* cache_;
  CheckPool& pool_;
};

// The wall clock in nanoseconds since the epoch (what file times are in).
std::int64_t WallClockNanoseconds();
