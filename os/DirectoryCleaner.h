// Removes files by name from a directory below a base directory without ever
// following a symbolic link on the way, so a link planted in the tree cannot
// send the removal somewhere else.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "os/SystemError.h"

namespace updater {

// Any thread; calls share nothing.
class DirectoryCleaner {
 public:
  using NameTest = std::function<bool(std::string_view name)>;

  // Opens `base`, then each "/"-separated part of `relative` (empty: `base`
  // itself) with O_NOFOLLOW | O_DIRECTORY, so every part must be a real
  // directory; then unlinks each entry of that directory that is a regular
  // file or a symbolic link (the link itself, never what it points to) and
  // whose name `wanted` accepts. Directories and other kinds are left alone.
  // Returns how many entries were removed; 0 when a part cannot be opened
  // (missing, a link, not a directory). Every other failure (a part that
  // cannot be opened for another reason, a listing that breaks off, an entry
  // that cannot be removed) is added to `failures` when given, with its
  // path: the rest is still done.
  static std::size_t RemoveFiles(const std::string& base, const std::string& relative, const NameTest& wanted,
                                 std::vector<SystemError>* failures = nullptr);

  using PathTest = std::function<bool(std::string_view relativePath)>;

  // Reaches `base`/`relative` as RemoveFiles does (`relative` not empty),
  // then removes below it every regular file and symbolic link (the link
  // itself) whose "/"-separated path relative to it `kept` does not accept,
  // entering real directories only (never a link), at most kMaxDepth deep;
  // each directory left empty goes too, `relative` itself included. Other
  // kinds (FIFOs, devices) are left, and whatever cannot be removed.
  // Returns how many files and links were removed.
  static constexpr int kMaxDepth = 32;
  static std::size_t RemoveTree(const std::string& base, const std::string& relative, const PathTest& kept);
};

}  // namespace updater
