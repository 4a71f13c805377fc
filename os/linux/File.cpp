/*
 * Wraps one descriptor: opening with checks on what was opened, transfers that continue after
 * short or interrupted calls, locking, copying and flushing. Open and CreateTemporary first close
 * what the object held and reset its error and identity. Writing, copying and syncing ask
 * FileFaults first and fail without touching the file when it answers true. Read and Write move
 * the file position; ReadAt, WriteAt and CopyFrom take offsets and leave it alone.
 */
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
    : handle_(std::exchange(other.handle_, kClosed)), error_(other.error_), identity_(other.identity_) {}

File& File::operator=(File&& other) noexcept {
  // The handle held here until now passes to `other` and is not closed at this point; because of
  // the swap, assigning an object to itself loses nothing.
  std::swap(handle_, other.handle_);
  error_ = other.error_;
  identity_ = other.identity_;
  return *this;
}

bool File::Close() {
  if (handle_ == kClosed) return true;
  // The handle is cleared whatever close returns: Linux releases the descriptor even on an error,
  // and a second close could hit one that another thread has just been given.
  const bool closed = ::close(Descriptor(std::exchange(handle_, kClosed))) == 0;
  return closed;
}

// Decides twice for Access::Read, by the path before opening and by the descriptor after it; the
// other modes rely on the open flags and the second check. On any result but Opened the object is
// left closed.
File::OpenResult File::Open(const std::string& path, Access access) {
  Close();
  error_ = 0;
  identity_ = FileIdentity{};
  FileIdentity looked;
  if (access == Access::Read) {
    // What is found at the path can refuse it before anything is opened; `looked` is kept to
    // compare with the file really opened.
    if (const std::optional<OpenResult> refused = RefusalOf(LookAtPath(path, &looked, &error_))) return *refused;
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
    // This case and the next assign the flags instead of adding to them, which drops O_NOFOLLOW,
    // so links are followed.
    case Access::ReadFollowing:
      flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_RDONLY;
      break;
    case Access::ReadStream:
      flags = O_CLOEXEC | O_NOCTTY | O_RDONLY;  // waits for a FIFO's writer
      break;
  }
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) {
    const int code = errno;
    if (code == ENOENT || code == ENOTDIR) return OpenResult::Missing;
    // When links are followed, ELOOP means a chain of links too long to resolve, and it is
    // reported as Unreadable.
    if (code == ELOOP && (flags & O_NOFOLLOW) != 0) return OpenResult::SymbolicLink;
    if (code == EISDIR) return OpenResult::Directory;
    error_ = code;
    return OpenResult::Unreadable;
  }
  handle_ = fd;
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    error_ = errno;
    Close();
    // Close may have changed errno, so the reason is put back for a caller that reads it.
    errno = error_;
    return OpenResult::Unreadable;
  }
  const bool regular = S_ISREG(status.st_mode);
  // Something else may have taken the path's place since it was looked at.
  const bool replaced = access == Access::Read && (static_cast<std::uint64_t>(status.st_dev) != looked.device ||
                                                   static_cast<std::uint64_t>(status.st_ino) != looked.inode);
  // A directory can be opened for reading without an error, so it is refused here in every mode;
  // ReadStream accepts everything else. With Read, a path looked at as inode 10 but opened as
  // inode 11 comes back as NotRegular.
  if (S_ISDIR(status.st_mode) || (!regular && access != Access::ReadStream) || replaced) {
    Close();
    errno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    return S_ISDIR(status.st_mode) ? OpenResult::Directory : OpenResult::NotRegular;
  }
  identity_ = IdentityOf(status);
  return OpenResult::Opened;
}

// `pattern` must end in XXXXXX and receives the name chosen. The file is created exclusively, with
// mode 0600, and identity_ stays empty.
bool File::CreateTemporary(std::string& pattern) {
  Close();
  error_ = 0;
  identity_ = FileIdentity{};
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    error_ = errno;
    return false;
  }
  handle_ = fd;
  return true;
}

// The lock belongs to this opening of the file: a second File on the same path is refused even
// within this process. It goes when the descriptor is closed.
bool File::TryLock() { return ::flock(Descriptor(handle_), LOCK_EX | LOCK_NB) == 0; }

bool File::Lock() {
  for (;;) {
    if (::flock(Descriptor(handle_), LOCK_EX) == 0) return true;
    // A signal does not end the wait.
    if (errno != EINTR) return false;
  }
}

// Asks for the size as it is now, while identity_ keeps the one seen at the open.
std::optional<std::uint64_t> File::Size() const {
  struct stat status {};
  if (::fstat(Descriptor(handle_), &status) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(status.st_size);
}

std::optional<unsigned> File::Permissions() const {
  struct stat status {};
  if (::fstat(Descriptor(handle_), &status) != 0) return std::nullopt;
  // Keeps the setuid, setgid and sticky bits beside the nine permission bits, and drops the file
  // type.
  return static_cast<unsigned>(status.st_mode & 07777);
}

bool File::SetPermissions(unsigned bits) {
  // Setting the bits a file already has would still change its inode, which
  // the next Sync would then have to write out.
  if (Permissions() == (bits & 07777)) return true;
  // Reached also when the present bits could not be read, since an empty optional equals no
  // number.
  return ::fchmod(Descriptor(handle_), static_cast<mode_t>(bits & 07777)) == 0;
}

// A count below `size` means the end of the file was reached. An error after some bytes gives
// nothing, though the file position has already moved.
std::optional<std::size_t> File::Read(void* data, std::size_t size) {
  auto* bytes = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(Descriptor(handle_), bytes + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

// True only when all bytes were taken; after a failure a leading part may already be in the file.
bool File::Write(const void* data, std::size_t size) {
  if (FileFaults::Intercept(FileCall::Write)) return false;
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t wrote = ::write(Descriptor(handle_), bytes, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return false;
    if (wrote == 0) {
      // A write of 0 bytes sets no errno, so one is supplied for the caller's message.
      errno = ENOSPC;
      return false;
    }
    bytes += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
  return true;
}

std::optional<std::size_t> File::ReadAt(std::uint64_t offset, void* data, std::size_t size) const {
  auto* bytes = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(Descriptor(handle_), bytes + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

// A file that ends early is as much a failure as a read error.
bool File::ReadExactlyAt(std::uint64_t offset, void* data, std::size_t size) const {
  const std::optional<std::size_t> got = ReadAt(offset, data, size);
  return got && *got == size;
}

// Not for a file opened with Access::Append: on Linux pwrite then adds at the end and ignores the
// offset.
bool File::WriteAt(std::uint64_t offset, const void* data, std::size_t size) {
  if (FileFaults::Intercept(FileCall::Write)) return false;
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t wrote = ::pwrite(Descriptor(handle_), bytes, size, static_cast<off_t>(offset));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return false;
    if (wrote == 0) {
      errno = ENOSPC;
      return false;
    }
    bytes += wrote;
    size -= static_cast<std::size_t>(wrote);
    // Of 10 bytes for offset 100, if 4 are written, the next call puts the other 6 at 104.
    offset += static_cast<std::uint64_t>(wrote);
  }
  return true;
}

bool File::SeekToEnd() { return ::lseek(Descriptor(handle_), 0, SEEK_END) >= 0; }

// Also lengthens a shorter file, the new part reading as zeros.
bool File::Truncate(std::uint64_t length) {
  return ::ftruncate(Descriptor(handle_), static_cast<off_t>(length)) == 0;
}

// Lets the kernel copy as long as it can, then changes over once to a buffer for whatever is left.
// `bufferBytes` must be above 0, or the pieces would be empty and the loop would not end.
bool File::CopyFrom(const File& from, std::uint64_t fromOffset, std::uint64_t toOffset, std::uint64_t length,
                    std::size_t bufferBytes) {
  // The fallback's WriteAt asks again for each piece.
  if (FileFaults::Intercept(FileCall::Write)) return false;
  std::unique_ptr<char[]> buffer;
  bool inKernel = true;
  for (std::uint64_t copied = 0; copied < length;) {
    const std::uint64_t wanted = length - copied;
    if (inKernel) {
      off64_t in = static_cast<off64_t>(fromOffset + copied);
      off64_t out = static_cast<off64_t>(toOffset + copied);
      // The offsets are passed as copies, so neither file's position moves. Less than `wanted` may
      // be copied, and the loop then asks for the rest.
      const ssize_t moved = ::copy_file_range(Descriptor(from.handle_), &in, Descriptor(handle_), &out,
                                              static_cast<std::size_t>(wanted), 0);
      if (moved > 0) {
        copied += static_cast<std::uint64_t>(moved);
        continue;
      }
      // Bytes are still wanted but the source has ended, so the copy cannot be completed.
      if (moved == 0) return false;
      if (errno == EINTR) continue;
      // Not between these files here (other file systems, an old kernel): the
      // rest goes through user space.
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
      inKernel = false;
    }
    if (!buffer) buffer = std::make_unique_for_overwrite<char[]>(bufferBytes);
    // With 10 bytes left and a buffer of 4, the pieces are 4, 4 and 2.
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, bufferBytes));
    if (!from.ReadExactlyAt(fromOffset + copied, buffer.get(), piece) ||
        !WriteAt(toOffset + copied, buffer.get(), piece)) {
      return false;
    }
    copied += piece;
  }
  return true;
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

bool File::Sync() {
  if (FileFaults::Intercept(FileCall::Sync)) return false;
  return ::fsync(Descriptor(handle_)) == 0;
}

}  // namespace updater
