#include "os/DirectoryCleaner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "os/linux/ScopedFd.h"

namespace updater {

namespace {

int OpenDirectoryAt(int parent, const char* name) {
  return posix::Uninterrupted(FileCall::Open, name,
                              [&] { return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
}

// A part that is missing, a link or no directory is no failure: there is
// nothing of ours to clean there.
bool NothingToClean(int error) { return error == ENOENT || error == ELOOP || error == ENOTDIR; }

struct ListingCloser {
  void operator()(DIR* listing) const { ::closedir(listing); }
};

// The directory `relative` below `base`, every part a real directory (`base`
// itself may be reached through a link: the operator's choice). `path`
// receives the path reached so far, `parent` and `last` (when given) the
// directory above and the last part. Invalid, with errno, when a part cannot
// be opened; a ".." part counts as not there (ENOENT).
posix::ScopedFd OpenBelow(const std::string& base, const std::string& relative, std::string& path,
                          posix::ScopedFd* parent = nullptr, std::string* last = nullptr) {
  path = base;
  posix::ScopedFd directory(posix::Uninterrupted(
      FileCall::Open, base, [&] { return ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  std::size_t begin = 0;
  while (directory.valid() && begin < relative.size()) {
    std::size_t end = relative.find('/', begin);
    if (end == std::string::npos) end = relative.size();
    const std::string part = relative.substr(begin, end - begin);
    begin = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      errno = ENOENT;
      return posix::ScopedFd();
    }
    path += "/" + part;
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
  std::string path;
  posix::ScopedFd parent;
  std::string last;
  posix::ScopedFd directory = OpenBelow(base, relative, path, &parent, &last);
  if (!directory.valid() || !parent.valid()) return 0;
  std::size_t removed = 0;
  if (RemoveBelow(directory.release(), "", 1, kept, removed))
    (void)::unlinkat(parent.get(), last.c_str(), AT_REMOVEDIR);
  return removed;
}

std::size_t DirectoryCleaner::RemoveFiles(const std::string& base, const std::string& relative, const NameTest& wanted,
                                          std::vector<SystemError>* failures) {
  std::string path;  // the directory reached so far
  const auto failed = [&](FileOperation operation, const std::string& at) {
    if (failures != nullptr && !NothingToClean(errno)) failures->push_back(SystemError::FromErrno(operation, at));
    return std::size_t{0};
  };
  posix::ScopedFd directory = OpenBelow(base, relative, path);
  if (!directory.valid()) return failed(FileOperation::Open, path);

  const int descriptor = directory.get();
  // The listing owns the descriptor from here on and closes it.
  const std::unique_ptr<DIR, ListingCloser> listing(::fdopendir(descriptor));
  if (!listing) return failed(FileOperation::LookAt, path);
  directory.release();
  // Names first, removals after: unlinking while reading may skip entries.
  std::vector<std::string> doomed;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) {
      if (errno != 0) failed(FileOperation::LookAt, path);
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || !wanted(name)) continue;
    struct stat status {};
    if (::fstatat(descriptor, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(status.st_mode) || S_ISLNK(status.st_mode)) doomed.emplace_back(name);
  }
  std::size_t removed = 0;
  for (const std::string& name : doomed) {
    const std::string entryPath = path + "/" + name;
    if (posix::Uninterrupted(FileCall::Remove, entryPath, [&] { return ::unlinkat(descriptor, name.c_str(), 0); }) == 0)
      ++removed;
    else
      failed(FileOperation::Remove, entryPath);
  }
  return removed;
}

}  // namespace updater
