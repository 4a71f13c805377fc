#include "os/DirectoryCleaner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// A part that is missing, a link or no directory is no failure: there is
// nothing of ours to clean there.
bool NothingToClean(int error) { return error == ENOENT || error == ELOOP || error == ENOTDIR; }

struct ListingCloser {
  void operator()(DIR* listing) const { ::closedir(listing); }
};

}  // namespace

std::size_t DirectoryCleaner::RemoveFiles(const std::string& base, const std::string& relative, const NameTest& wanted,
                                          std::vector<SystemError>* failures) {
  std::string path = base;  // the directory reached so far
  const auto failed = [&](FileOperation operation, const std::string& at) {
    if (failures != nullptr && !NothingToClean(errno)) failures->push_back(SystemError::FromErrno(operation, at));
    return std::size_t{0};
  };
  // The base itself may be reached through a link (the operator's choice).
  posix::ScopedFd directory(posix::Uninterrupted(
      FileCall::Open, base, [&] { return ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!directory.valid()) return failed(FileOperation::Open, path);
  std::size_t begin = 0;
  while (begin < relative.size()) {
    std::size_t end = relative.find('/', begin);
    if (end == std::string::npos) end = relative.size();
    const std::string part = relative.substr(begin, end - begin);
    begin = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return 0;
    path += "/" + part;
    directory.reset(OpenDirectoryAt(directory.get(), part.c_str()));
    if (!directory.valid()) return failed(FileOperation::Open, path);
  }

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
