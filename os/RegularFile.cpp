/*
 * Opens a file for reading in two steps: LookAtPath classifies the path without opening it, then
 * RegularFile::Open opens it and checks on the descriptor that it got the same file. The identity
 * kept comes from that second check, not from the first look. Failures carrying an errno leave it
 * in the object's error, which Read shares with Open.
 */
#include "os/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace updater {

namespace {

std::int64_t Nanoseconds(const struct timespec& time) {
  // Widened before multiplying, so a narrower time_t cannot overflow: 2 s and 5 ns give
  // 2,000,000,005.
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

FileIdentity IdentityOf(const struct stat& status) {
  FileIdentity identity;
  identity.device = static_cast<std::uint64_t>(status.st_dev);
  identity.inode = static_cast<std::uint64_t>(status.st_ino);
  identity.size = static_cast<std::uint64_t>(status.st_size);
  identity.modifiedNs = Nanoseconds(status.st_mtim);
  identity.changedNs = Nanoseconds(status.st_ctim);
  return identity;
}

PathKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return PathKind::Regular;
  if (S_ISLNK(mode)) return PathKind::SymbolicLink;
  if (S_ISDIR(mode)) return PathKind::Directory;
  return PathKind::Other;
}

}  // namespace

PathKind LookAtPath(const std::string& path, FileIdentity* identity, int* error) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    // ENOTDIR means a parent in the path is itself a file, so nothing can exist below it.
    if (errno == ENOENT || errno == ENOTDIR) return PathKind::Missing;
    if (error != nullptr) *error = errno;
    return PathKind::Unknown;
  }
  const PathKind kind = KindOf(status.st_mode);
  // For every other kind `identity` keeps what the caller had in it.
  if (kind == PathKind::Regular && identity != nullptr) *identity = IdentityOf(status);
  return kind;
}

RegularFile::~RegularFile() { Close(); }

RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), error_(other.error_), identity_(other.identity_) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  // The old descriptor goes to `other`, which closes it in its destructor or at its next Open.
  std::swap(fd_, other.fd_);
  error_ = other.error_;
  identity_ = other.identity_;
  return *this;
}

void RegularFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

RegularFile::OpenResult RegularFile::Open(const std::string& path) {
  Close();
  // Cleared first, so a code from an earlier file is not taken for this one's.
  error_ = 0;
  FileIdentity looked;
  switch (LookAtPath(path, &looked, &error_)) {
    case PathKind::Missing:
      return OpenResult::Missing;
    case PathKind::SymbolicLink:
      return OpenResult::SymbolicLink;
    case PathKind::Directory:
      return OpenResult::Directory;
    case PathKind::Other:
      return OpenResult::NotRegular;
    case PathKind::Unknown:
      return OpenResult::Unreadable;
    case PathKind::Regular:
      break;
  }
  // Something else may have taken the path's place since it was looked at:
  // O_NOFOLLOW refuses a link, O_NONBLOCK keeps a FIFO from blocking the
  // open, and the open file must be the regular file that was looked at.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return OpenResult::Missing;
    // O_NOFOLLOW reports a link that appeared after the look as ELOOP.
    if (errno == ELOOP) return OpenResult::SymbolicLink;
    error_ = errno;
    return OpenResult::Unreadable;
  }
  // Stored before the checks, so that Close releases it on each failing path below.
  fd_ = fd;
  struct stat status {};
  if (::fstat(fd_, &status) != 0) {
    error_ = errno;
    Close();
    return OpenResult::Unreadable;
  }
  // An inode number is unique only within its device, so both must match. Size and times are left
  // out: a file that grew from 10 to 12 bytes since the look is still accepted, and its identity
  // then says 12.
  if (!S_ISREG(status.st_mode) || static_cast<std::uint64_t>(status.st_dev) != looked.device ||
      static_cast<std::uint64_t>(status.st_ino) != looked.inode) {
    Close();
    // `status` is a copy in memory and stays usable after the close.
    return S_ISDIR(status.st_mode) ? OpenResult::Directory : OpenResult::NotRegular;
  }
  // Regular files never block; reads go back to the usual blocking kind.
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  identity_ = IdentityOf(status);
  return OpenResult::Opened;
}

// A single successful read may return fewer bytes than `size` before the end, so only 0 marks the
// end; a caller wanting the whole file calls again until then.
long RegularFile::Read(void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, size);
    if (got >= 0) return static_cast<long>(got);
    if (errno == EINTR) continue;
    error_ = errno;
    return -1;
  }
}

void RegularFile::AdviseSequential() {
  // Offset 0 with length 0 covers the file to its end. The call is only a hint, so its result is
  // dropped.
  if (fd_ >= 0) ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

}  // namespace updater
