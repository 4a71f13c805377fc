#include "os/File.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <utility>

namespace updater {

File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

File& File::operator=(File&& other) noexcept {
  std::swap(fd_, other.fd_);
  return *this;
}

void File::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

File File::Open(const std::string& path, Access access) {
  int flags = O_CLOEXEC | O_NOFOLLOW;
  switch (access) {
    case Access::Read:
      flags |= O_RDONLY | O_NONBLOCK;  // never waits on a FIFO
      break;
    case Access::ReadWrite:
      flags |= O_RDWR | O_NONBLOCK;
      break;
    case Access::ReadWriteCreate:
      flags |= O_RDWR | O_CREAT | O_NONBLOCK;
      break;
  }
  File file(::open(path.c_str(), flags, 0644));
  if (!file.valid()) return file;
  struct stat status {};
  // Only a regular file is ours; O_NONBLOCK has no effect on one.
  if (::fstat(file.fd_, &status) != 0 || !S_ISREG(status.st_mode)) {
    file.Close();
    errno = EINVAL;
  }
  return file;
}

File File::CreateTemporary(std::string& pattern) { return File(::mkostemp(pattern.data(), O_CLOEXEC)); }

bool File::TryLock() { return ::flock(fd_, LOCK_EX | LOCK_NB) == 0; }

std::optional<std::uint64_t> File::Size() const {
  struct stat status {};
  if (::fstat(fd_, &status) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(status.st_size);
}

std::optional<unsigned> File::Permissions() const {
  struct stat status {};
  if (::fstat(fd_, &status) != 0) return std::nullopt;
  return static_cast<unsigned>(status.st_mode & 07777);
}

bool File::SetPermissions(unsigned bits) { return ::fchmod(fd_, static_cast<mode_t>(bits & 07777)) == 0; }

bool File::ReadAt(void* data, std::size_t size, std::uint64_t offset) const {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t got = ::pread(fd_, bytes, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

bool File::WriteAt(const void* data, std::size_t size, std::uint64_t offset) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t wrote = ::pwrite(fd_, bytes, size, static_cast<off_t>(offset));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    bytes += wrote;
    size -= static_cast<std::size_t>(wrote);
    offset += static_cast<std::uint64_t>(wrote);
  }
  return true;
}

bool File::Append(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t wrote = ::write(fd_, bytes, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    bytes += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
  return true;
}

bool File::SeekToEnd() { return ::lseek(fd_, 0, SEEK_END) >= 0; }

bool File::Truncate(std::uint64_t length) { return ::ftruncate(fd_, static_cast<off_t>(length)) == 0; }

bool File::CopyFrom(const File& from, std::uint64_t fromOffset, std::uint64_t toOffset, std::uint64_t length,
                    std::size_t bufferBytes) {
  std::unique_ptr<char[]> buffer;
  bool inKernel = true;
  for (std::uint64_t copied = 0; copied < length;) {
    const std::uint64_t wanted = length - copied;
    if (inKernel) {
      off64_t in = static_cast<off64_t>(fromOffset + copied);
      off64_t out = static_cast<off64_t>(toOffset + copied);
      const ssize_t moved = ::copy_file_range(from.fd_, &in, fd_, &out, static_cast<std::size_t>(wanted), 0);
      if (moved > 0) {
        copied += static_cast<std::uint64_t>(moved);
        continue;
      }
      if (moved == 0) return false;
      if (errno == EINTR) continue;
      // Not between these files here (other file systems, an old kernel): the
      // rest goes through user space.
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
      inKernel = false;
    }
    if (!buffer) buffer = std::make_unique_for_overwrite<char[]>(bufferBytes);
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, bufferBytes));
    if (!from.ReadAt(buffer.get(), piece, fromOffset + copied) || !WriteAt(buffer.get(), piece, toOffset + copied)) {
      return false;
    }
    copied += piece;
  }
  return true;
}

void File::StartWriteOut(std::uint64_t offset, std::uint64_t length) {
  ::sync_file_range(fd_, static_cast<off64_t>(offset), static_cast<off64_t>(length), SYNC_FILE_RANGE_WRITE);
}

bool File::Sync() { return ::fsync(fd_) == 0; }

}  // namespace updater
