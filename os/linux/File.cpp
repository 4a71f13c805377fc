#include "os/File.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "os/FileFaults.h"
#include "os/linux/ScopedFd.h"

namespace updater {

namespace {

// 2 s and 5 ns give 2000000005. Whole seconds are widened to 64 bits before the multiplication.
std::int64_t Nanoseconds(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

FileIdentity IdentityOf(const struct stat& status) {
  FileIdentity identity;
  identity.device = static_cast<std::uint64_t>(status.st_dev);
  identity.inode = static_cast<std::uint64_t>(status.st_ino);
  identity.size = static_cast<std::uint64_t>(status.st_size);
  identity.modifiedNs = Nanoseconds(status.st_mtim);
  // Kept beside the modification time because programs can set that one back at will, but not this
  // one.
  identity.changedNs = Nanoseconds(status.st_ctim);
  return identity;
}

PathKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return PathKind::Regular;
  if (S_ISLNK(mode)) return PathKind::SymbolicLink;
  if (S_ISDIR(mode)) return PathKind::Directory;
  return PathKind::Other;
}

int Descriptor(std::intptr_t handle) { return static_cast<int>(handle); }

using posix::Uninterrupted;

}  // namespace

// Uses lstat, so a link is reported as itself. `identity` is filled for a regular file only, and
// `error` only with Unknown; otherwise both keep what the caller put there.
PathKind LookAtPath(const std::string& path, FileIdentity* identity, int* error) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    // ENOTDIR means that a leading part of the path is not a directory, so nothing can exist there
    // either.
    if (errno == ENOENT || errno == ENOTDIR) return PathKind::Missing;
    if (error != nullptr) *error = errno;
    return PathKind::Unknown;
  }
  const PathKind kind = KindOf(status.st_mode);
  if (kind == PathKind::Regular && identity != nullptr) *identity = IdentityOf(status);
  return kind;
}

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, kClosed)),
      path_(std::move(other.path_)),
      error_(other.error_),
      identity_(other.identity_) {}

File& File::operator=(File&& other) noexcept {
  std::swap(handle_, other.handle_);
  std::swap(path_, other.path_);
  error_ = other.error_;
  identity_ = other.identity_;
  return *this;
}

SystemError File::ErrorOf(FileOperation operation, int number) const {
  return SystemError::FromErrno(operation, path_, number);
}

Status File::Close() {
  if (handle_ == kClosed) return {};
  // Not retried when interrupted: on Linux the descriptor is closed anyway.
  if (::close(Descriptor(std::exchange(handle_, kClosed))) == 0) return {};
  return ErrorOf(FileOperation::Write, errno);
}

File::OpenResult File::Open(const std::string& path, Access access) {
  (void)Close();
  path_ = path;
  error_ = SystemError(FileOperation::Open, {}, 0, {});
  identity_ = FileIdentity{};
  FileIdentity looked;
  if (access == Access::Read) {
    int looking = 0;
    if (const std::optional<OpenResult> refused = RefusalOf(LookAtPath(path, &looked, &looking)))
      return Refuse(*refused, looking);
  }
  // O_NOFOLLOW refuses a link, O_NONBLOCK keeps a FIFO from blocking the open
  // (it has no effect on a regular file's reads and writes).
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
  switch (access) {
    case Access::Read:
      flags |= O_RDONLY;
      break;
    case Access::ReadWrite:
      flags |= O_RDWR;
      break;
    case Access::ReadWriteCreate:
      flags |= O_RDWR | O_CREAT;
      break;
    case Access::Append:
      flags |= O_WRONLY | O_APPEND | O_CREAT;
      break;
    case Access::ReadFollowing:
      flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_RDONLY;
      break;
    case Access::ReadStream:
      flags = O_CLOEXEC | O_NOCTTY | O_RDONLY;  // waits for a FIFO's writer
      break;
  }
  const int fd = Uninterrupted(FileCall::Open, path, [&] { return ::open(path.c_str(), flags, 0644); });
  if (fd < 0) {
    const int code = errno;
    if (code == ENOENT || code == ENOTDIR) return Refuse(OpenResult::Missing, code);
    if (code == ELOOP && (flags & O_NOFOLLOW) != 0) return Refuse(OpenResult::SymbolicLink, code);
    if (code == EISDIR) return Refuse(OpenResult::Directory, code);
    return Refuse(OpenResult::Unreadable, code);
  }
  handle_ = fd;
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    const int code = errno;
    (void)Close();
    return Refuse(OpenResult::Unreadable, code);
  }
  const bool regular = S_ISREG(status.st_mode);
  // Something else may have taken the path's place since it was looked at.
  const bool replaced = access == Access::Read && (static_cast<std::uint64_t>(status.st_dev) != looked.device ||
                                                   static_cast<std::uint64_t>(status.st_ino) != looked.inode);
  if (S_ISDIR(status.st_mode) || (!regular && access != Access::ReadStream) || replaced) {
    (void)Close();
    return S_ISDIR(status.st_mode) ? Refuse(OpenResult::Directory, EISDIR) : Refuse(OpenResult::NotRegular, EINVAL);
  }
  identity_ = IdentityOf(status);
  return OpenResult::Opened;
}

Status File::CreateTemporary(std::string& pattern) {
  (void)Close();
  path_ = pattern;
  error_ = SystemError(FileOperation::Open, {}, 0, {});
  identity_ = FileIdentity{};
  const int fd = Uninterrupted(FileCall::Open, pattern, [&] { return ::mkostemp(pattern.data(), O_CLOEXEC); });
  path_ = pattern;
  if (fd < 0) {
    error_ = ErrorOf(FileOperation::Open, errno);
    return error_;
  }
  handle_ = fd;
  return {};
}

Status File::TryLock() {
  if (Uninterrupted(FileCall::Lock, path_, [&] { return ::flock(Descriptor(handle_), LOCK_EX | LOCK_NB); }) == 0)
    return {};
  error_ = ErrorOf(FileOperation::Lock, errno);
  return error_;
}

Status File::Lock() {
  if (Uninterrupted(FileCall::Lock, path_, [&] { return ::flock(Descriptor(handle_), LOCK_EX); }) == 0) return {};
  error_ = ErrorOf(FileOperation::Lock, errno);
  return error_;
}

Result<std::uint64_t> File::Size() const {
  struct stat status {};
  if (::fstat(Descriptor(handle_), &status) != 0) return ErrorOf(FileOperation::LookAt, errno);
  return static_cast<std::uint64_t>(status.st_size);
}

Result<unsigned> File::Permissions() const {
  struct stat status {};
  if (::fstat(Descriptor(handle_), &status) != 0) return ErrorOf(FileOperation::LookAt, errno);
  return static_cast<unsigned>(status.st_mode & 07777);
}

Status File::SetPermissions(unsigned bits) {
  // Setting the bits a file already has would still change its inode, which
  // the next Sync would then have to write out.
  const Result<unsigned> present = Permissions();
  if (!present) return present.status();
  if (*present == (bits & 07777)) return {};
  if (Uninterrupted(FileCall::ChangeMode, path_,
                    [&] { return ::fchmod(Descriptor(handle_), static_cast<mode_t>(bits & 07777)); }) == 0)
    return {};
  return ErrorOf(FileOperation::ChangeMode, errno);
}

Result<std::size_t> File::Read(void* data, std::size_t size) {
  auto* bytes = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got =
        Uninterrupted(FileCall::Read, path_, [&] { return ::read(Descriptor(handle_), bytes + done, size - done); });
    if (got < 0) return ErrorOf(FileOperation::Read, errno);
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

Status File::Write(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t wrote =
        Uninterrupted(FileCall::Write, path_, [&] { return ::write(Descriptor(handle_), bytes, size); });
    if (wrote < 0) return ErrorOf(FileOperation::Write, errno);
    if (wrote == 0) return ErrorOf(FileOperation::Write, errno = ENOSPC);
    bytes += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
  return {};
}

Result<std::size_t> File::ReadAt(std::uint64_t offset, void* data, std::size_t size) const {
  auto* bytes = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = Uninterrupted(FileCall::Read, path_, [&] {
      return ::pread(Descriptor(handle_), bytes + done, size - done, static_cast<off_t>(offset + done));
    });
    if (got < 0) return ErrorOf(FileOperation::Read, errno);
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

Status File::ReadExactlyAt(std::uint64_t offset, void* data, std::size_t size) const {
  const Result<std::size_t> got = ReadAt(offset, data, size);
  if (!got) return got.status();
  if (*got == size) return {};
  errno = EIO;
  return SystemError(FileOperation::Read, path_, EIO, "the file ends early");
}

Status File::WriteAt(std::uint64_t offset, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t wrote = Uninterrupted(
        FileCall::Write, path_, [&] { return ::pwrite(Descriptor(handle_), bytes, size, static_cast<off_t>(offset)); });
    if (wrote < 0) return ErrorOf(FileOperation::Write, errno);
    if (wrote == 0) return ErrorOf(FileOperation::Write, errno = ENOSPC);
    bytes += wrote;
    size -= static_cast<std::size_t>(wrote);
    offset += static_cast<std::uint64_t>(wrote);
  }
  return {};
}

Status File::SeekToEnd() {
  if (::lseek(Descriptor(handle_), 0, SEEK_END) >= 0) return {};
  return ErrorOf(FileOperation::Read, errno);
}

Status File::Truncate(std::uint64_t length) {
  if (Uninterrupted(FileCall::Truncate, path_,
                    [&] { return ::ftruncate(Descriptor(handle_), static_cast<off_t>(length)); }) == 0)
    return {};
  return ErrorOf(FileOperation::Truncate, errno);
}

Status File::CopyFrom(const File& from, std::uint64_t fromOffset, std::uint64_t toOffset, std::uint64_t length,
                      std::size_t bufferBytes) {
  std::unique_ptr<char[]> buffer;
  bool inKernel = true;
  for (std::uint64_t copied = 0; copied < length;) {
    const std::uint64_t wanted = length - copied;
    if (inKernel) {
      off64_t in = static_cast<off64_t>(fromOffset + copied);
      off64_t out = static_cast<off64_t>(toOffset + copied);
      const ssize_t moved = Uninterrupted(FileCall::Write, path_, [&] {
        return ::copy_file_range(Descriptor(from.handle_), &in, Descriptor(handle_), &out,
                                 static_cast<std::size_t>(wanted), 0);
      });
      if (moved > 0) {
        copied += static_cast<std::uint64_t>(moved);
        continue;
      }
      if (moved == 0) {
        errno = EIO;
        return SystemError(FileOperation::Read, from.path_, EIO, "the file ends early");
      }
      // Not between these files here (other file systems, an old kernel): the
      // rest goes through user space.
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
        return ErrorOf(FileOperation::Write, errno);
      inKernel = false;
    }
    if (!buffer) buffer = std::make_unique_for_overwrite<char[]>(bufferBytes);
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, bufferBytes));
    if (Status read = from.ReadExactlyAt(fromOffset + copied, buffer.get(), piece); !read) return read;
    if (Status written = WriteAt(toOffset + copied, buffer.get(), piece); !written) return written;
    copied += piece;
  }
  return {};
}

void File::AdviseSequential() {
  // Only a hint for read-ahead, so its result is ignored.
  if (handle_ != kClosed) ::posix_fadvise(Descriptor(handle_), 0, 0, POSIX_FADV_SEQUENTIAL);
}

// Starts writing the range's changed pages without waiting for them, which leaves less for a later
// Sync. It does not replace Sync: neither the data nor the file's size is sure to be on disk
// afterwards. A length of 0 means up to the end of the file.
void File::StartWriteOut(std::uint64_t offset, std::uint64_t length) {
  ::sync_file_range(Descriptor(handle_), static_cast<off64_t>(offset), static_cast<off64_t>(length),
                    SYNC_FILE_RANGE_WRITE);
}

Status File::Sync() {
  if (Uninterrupted(FileCall::Sync, path_, [&] { return ::fsync(Descriptor(handle_)); }) == 0) return {};
  return ErrorOf(FileOperation::Sync, errno);
}

}  // namespace updater
