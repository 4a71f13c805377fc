/*
 * Deletes the files a test picks from one directory below a base. The walk goes down one name at a
 * time, each directory opened relative to the one before, so a link below the base is not
 * followed. Listing and removal use the last descriptor, and so stay in that directory even if its
 * path is renamed meanwhile.
 */
#include "os/DirectoryCleaner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace updater {

namespace {

int OpenDirectoryAt(int parent, const char* name) {
  return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

std::size_t DirectoryCleaner::RemoveFiles(const std::string& base, const std::string& relative,
                                          const NameTest& wanted) {
  int directory = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return 0;
  std::size_t begin = 0;
  while (begin < relative.size()) {
    std::size_t end = relative.find('/', begin);
    if (end == std::string::npos) end = relative.size();
    const std::string part = relative.substr(begin, end - begin);
    begin = end + 1;
    if (part.empty() || part == ".") continue;
    // For "a//b/./c" the steps are a, b and c. A ".." could climb out of the base, so it ends the
    // walk with nothing removed.
    const int next = part == ".." ? -1 : OpenDirectoryAt(directory, part.c_str());
    ::close(directory);
    if (next < 0) return 0;
    directory = next;
  }

  // On success the listing owns the descriptor; on failure it is still ours to close.
  DIR* listing = ::fdopendir(directory);
  if (listing == nullptr) {
    ::close(directory);
    return 0;
  }
  // Names first, removals after: unlinking while reading may skip entries.
  std::vector<std::string> doomed;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || !wanted(name)) continue;
    struct stat status {};
    // The entry itself is examined, so a link to a directory is removed as a link, while real
    // directories, FIFOs and sockets stay.
    if (::fstatat(directory, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(status.st_mode) || S_ISLNK(status.st_mode)) doomed.emplace_back(name);
  }
  std::size_t removed = 0;
  for (const std::string& name : doomed) {
    if (::unlinkat(directory, name.c_str(), 0) == 0) ++removed;
  }
  ::closedir(listing);  // closes `directory` too
  return removed;
}

}  // namespace updater
