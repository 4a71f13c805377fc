#include "os/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "os/File.h"
#include "os/FileFaults.h"
#include "os/linux/ScopedFd.h"

namespace updater {

namespace {

// Picks process ids in /proc and descriptors in fd, passing over names such as "self", "." and
// "..".
bool IsNumber(const char* text) {
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return false;
  }
  return true;
}

struct DirectoryCloser {
  void operator()(DIR* directory) const { closedir(directory); }
};
using Directory = std::unique_ptr<DIR, DirectoryCloser>;

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// An open descriptor of the process at `processDirectory` refers to the file.
bool HasOpen(const std::string& processDirectory, const struct stat& file) {
  const std::string fdDirectory = processDirectory + "/fd";
  Directory descriptors(opendir(fdDirectory.c_str()));
  if (!descriptors) return false;
  while (dirent* entry = readdir(descriptors.get())) {
    if (!IsNumber(entry->d_name)) continue;
    struct stat target {};
    if (stat((fdDirectory + "/" + entry->d_name).c_str(), &target) == 0 && SameFile(target, file)) return true;
  }
  return false;
}

// A mapping of the process refers to the file, by device and inode or by its
// path (some file systems show the underlying device in maps).
bool HasMapped(const std::string& processDirectory, const struct stat& file, const std::string& canonicalPath) {
  std::ifstream maps(processDirectory + "/maps");
  std::string line;
  while (std::getline(maps, line)) {
    // address perms offset major:minor inode [path]
    std::istringstream fields(line);
    std::string address, permissions, offset, device;
    unsigned long long inode = 0;
    if (!(fields >> address >> permissions >> offset >> device >> inode) || inode == 0) continue;
    const std::size_t pathStart = line.find('/');
    if (!canonicalPath.empty() && pathStart != std::string::npos &&
        line.compare(pathStart, std::string::npos, canonicalPath) == 0) {
      return true;
    }
    unsigned major = 0, minor = 0;
    if (inode == file.st_ino && std::sscanf(device.c_str(), "%x:%x", &major, &minor) == 2 &&
        makedev(major, minor) == file.st_dev) {
      return true;
    }
  }
  return false;
}

}  // namespace

Status FileSystem::EnsureDirectoryPath(const std::string& path, const std::string& base) {
  if (path.empty()) return {};
  std::size_t position = 0;
  if (!base.empty()) {
    if (path == base) return {};
    const std::string below = base.ends_with('/') ? base : base + "/";
    if (!path.starts_with(below)) return SystemError::FromErrno(FileOperation::MakeDirectory, path, errno = EINVAL);
    position = below.size();
  }
  for (;;) {
    const std::size_t slash = path.find('/', position);
    const std::string prefix = path.substr(0, slash);
    const std::size_t name = prefix.rfind('/');
    const std::string_view last =
        name == std::string::npos ? std::string_view(prefix) : std::string_view(prefix).substr(name + 1);
    if (!last.empty() && last != "." && last != "..") {
      if (posix::Uninterrupted(FileCall::MakeDirectory, prefix, [&] { return mkdir(prefix.c_str(), 0777); }) == 0) {
        // The new directory's name lives in its parent: synced before
        // anything is put inside, it survives a power loss with them.
        const std::string parent = name == std::string::npos ? "." : name == 0 ? "/" : prefix.substr(0, name);
        if (Status synced = SyncDirectory(parent); !synced) return synced;
      } else if (errno != EEXIST) {
        return SystemError::FromErrno(FileOperation::MakeDirectory, prefix);
      }
      if (!IsDirectory(prefix)) return SystemError::FromErrno(FileOperation::MakeDirectory, prefix, errno = ENOTDIR);
    }
    if (slash == std::string::npos) return {};
    position = slash + 1;
  }
}

bool FileSystem::IsFileInUse(const std::string& path) {
  struct stat file {};
  if (stat(path.c_str(), &file) != 0) return false;
  std::string canonicalPath;
  if (char* resolved = realpath(path.c_str(), nullptr)) {
    canonicalPath = resolved;
    std::free(resolved);
  }
  const std::string ownId = std::to_string(getpid());

  Directory processes(opendir("/proc"));
  if (!processes) return false;
  while (dirent* entry = readdir(processes.get())) {
    if (!IsNumber(entry->d_name)) continue;
    const std::string processDirectory = std::string("/proc/") + entry->d_name;
    struct stat program {};
    if (stat((processDirectory + "/exe").c_str(), &program) == 0 && SameFile(program, file)) return true;
    if (HasMapped(processDirectory, file, canonicalPath)) return true;
    if (entry->d_name != ownId && HasOpen(processDirectory, file)) return true;
  }
  return false;
}

// The mode asked for comes first, then that of the file being replaced, then 0644. Bits above 0777
// are dropped: 04755 becomes 0755.
std::uint32_t FileSystem::InstallMode(const std::string& target, std::optional<std::uint32_t> mode) {
  if (mode) return *mode & 0777;
  struct stat status {};
  if (stat(target.c_str(), &status) == 0 && S_ISREG(status.st_mode)) return status.st_mode & 0777;
  return 0644;
}

Status FileSystem::RenameFile(const std::string& from, const std::string& to) {
  if (posix::Uninterrupted(FileCall::Rename, to, [&] { return rename(from.c_str(), to.c_str()); }) == 0) return {};
  return SystemError::FromErrno(FileOperation::Rename, to);
}

// Linux can rename over a file that is open or running; its users keep the old content until they
// close it.
bool FileSystem::SetsAsideFilesInUse() { return false; }

Status FileSystem::SyncDirectory(const std::string& directory) {
  if (FileFaults::Intercept(FileCall::SyncDirectory, directory) && errno != EINTR)
    return SystemError::FromErrno(FileOperation::Sync, directory);
  const posix::ScopedFd descriptor(posix::Uninterrupted(
      FileCall::Open, directory, [&] { return open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!descriptor.valid()) return SystemError::FromErrno(FileOperation::Open, directory);
  if (posix::Uninterrupted(FileCall::Sync, directory, [&] { return fsync(descriptor.get()); }) != 0)
    return SystemError::FromErrno(FileOperation::Sync, directory);
  return {};
}

Status FileSystem::RemoveFile(const std::string& path) {
  if (posix::Uninterrupted(FileCall::Remove, path, [&] { return unlink(path.c_str()); }) == 0 || errno == ENOENT)
    return {};
  return SystemError::FromErrno(FileOperation::Remove, path);
}

Result<FileSystem::PathKind> FileSystem::KindOf(const std::string& path) {
  struct stat status {};
  const int result = posix::Uninterrupted(FileCall::LookAt, path, [&] { return stat(path.c_str(), &status); });
  if (result == 0) return S_ISDIR(status.st_mode) ? PathKind::Directory : PathKind::Other;
  if (errno == ENOENT || errno == ENOTDIR) return PathKind::Missing;
  return SystemError::FromErrno(FileOperation::LookAt, path);
}

bool FileSystem::PathExists(const std::string& path) {
  // stat follows links, so a link whose target is missing counts as absent.
  struct stat status {};
  return stat(path.c_str(), &status) == 0;
}

bool FileSystem::IsDirectory(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

Status FileSystem::SetMode(const std::string& path, std::uint32_t mode) {
  // Opened as a regular file only: a FIFO put where a file was expected must
  // not hang the open, and a link is not followed.
  File file;
  if (file.Open(path, File::Access::Read) != File::OpenResult::Opened) return file.error();
  return file.SetPermissions(mode & 0777);
}

bool FileSystem::HasExecuteBit(const std::string& path) {
  struct stat status {};
  // One execute bit of the three is enough, whether or not it applies to this process.
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & 0111) != 0;
}

bool FileSystem::CanHoldName(std::string_view name) {
  // A slash would name a file in another directory, and a zero byte would end the name early in a
  // system call.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace updater
