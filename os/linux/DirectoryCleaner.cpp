#include "os/DirectoryCleaner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "os/linux/ScopedFd.h"

namespace updater {

namespace {

int OpenDirectoryAt(int parent, const char* name) {
  return posix::Uninterrupted(FileCall::Open, name,
                              [&] { return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
}

struct ListingCloser {
  void operator()(DIR* listing) const { ::closedir(listing); }
};

// The directory `relative` below `base`, every part a real directory; its
// parent's descriptor in `parent` and its last part in `last`.
posix::ScopedFd OpenBelow(const std::string& base, const std::string& relative, posix::ScopedFd* parent,
                          std::string* last) {
  // The base itself may be reached through a link (the operator's choice).
  posix::ScopedFd directory(posix::Uninterrupted(
      FileCall::Open, base, [&] { return ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  std::size_t begin = 0;
  while (directory.valid() && begin < relative.size()) {
    std::size_t end = relative.find('/', begin);
    if (end == std::string::npos) end = relative.size();
    const std::string part = relative.substr(begin, end - begin);
    begin = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return posix::ScopedFd();
    posix::ScopedFd next(OpenDirectoryAt(directory.get(), part.c_str()));
    if (parent != nullptr) *parent = std::move(directory);
    if (last != nullptr) *last = part;
    directory = std::move(next);
  }
  return directory;
}

// Empties the open directory `descriptor` (taken) of what `kept` does not
// accept, `prefix` being its path relative to the tree's top ("" or ending
// with "/"). True when it is left empty.
bool RemoveBelow(int descriptor, const std::string& prefix, int depth, const DirectoryCleaner::PathTest& kept,
                 std::size_t& removed) {
  const std::unique_ptr<DIR, ListingCloser> listing(::fdopendir(descriptor));
  if (!listing) {
    ::close(descriptor);
    return false;
  }
  std::vector<std::string> doomed;
  std::vector<std::string> directories;
  bool empty = true;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat status {};
    if (::fstatat(descriptor, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
      empty = false;
    } else if (S_ISDIR(status.st_mode)) {
      directories.push_back(name);
    } else if ((S_ISREG(status.st_mode) || S_ISLNK(status.st_mode)) && !kept(prefix + name)) {
      doomed.push_back(name);
    } else {
      empty = false;
    }
  }
  for (const std::string& name : doomed) {
    if (::unlinkat(descriptor, name.c_str(), 0) == 0) {
      ++removed;
    } else {
      empty = false;
    }
  }
  for (const std::string& name : directories) {
    const int inner = depth < DirectoryCleaner::kMaxDepth ? OpenDirectoryAt(descriptor, name.c_str()) : -1;
    if (inner < 0 || !RemoveBelow(inner, prefix + name + "/", depth + 1, kept, removed) ||
        ::unlinkat(descriptor, name.c_str(), AT_REMOVEDIR) != 0) {
      empty = false;
    }
  }
  return empty;
}

}  // namespace

std::size_t DirectoryCleaner::RemoveTree(const std::string& base, const std::string& relative, const PathTest& kept) {
  posix::ScopedFd parent;
  std::string last;
  posix::ScopedFd directory = OpenBelow(base, relative, &parent, &last);
  if (!directory.valid() || !parent.valid()) return 0;
  std::size_t removed = 0;
  if (RemoveBelow(directory.release(), "", 1, kept, removed))
    (void)::unlinkat(parent.get(), last.c_str(), AT_REMOVEDIR);
  return removed;
}

std::size_t DirectoryCleaner::RemoveFiles(const std::string& base, const std::string& relative,
                                          const NameTest& wanted) {
  posix::ScopedFd directory = OpenBelow(base, relative, nullptr, nullptr);
  if (!directory.valid()) return 0;

  const int descriptor = directory.get();
  // The listing owns the descriptor from here on and closes it.
  const std::unique_ptr<DIR, ListingCloser> listing(::fdopendir(descriptor));
  if (!listing) return 0;
  directory.release();
  // Names first, removals after: unlinking while reading may skip entries.
  std::vector<std::string> doomed;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || !wanted(name)) continue;
    struct stat status {};
    if (::fstatat(descriptor, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(status.st_mode) || S_ISLNK(status.st_mode)) doomed.emplace_back(name);
  }
  std::size_t removed = 0;
  for (const std::string& name : doomed) {
    if (::unlinkat(descriptor, name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

}  // namespace updater
