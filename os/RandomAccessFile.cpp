/*
 * Wraps one descriptor whose reads and writes carry their own offsets and so leave no shared file
 * position behind. Open checks the file, and for writing locks it, before the object counts as
 * open; the other calls then work on that descriptor until Close. The lock belongs to the open
 * file and goes with it.
 */
#include "os/RandomAccessFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace updater {

RandomAccessFile::~RandomAccessFile() { Close(); }

RandomAccessFile::RandomAccessFile(RandomAccessFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

RandomAccessFile& RandomAccessFile::operator=(RandomAccessFile&& other) noexcept {
  // The descriptor held before moves into `other`, which closes it in its destructor; a self-move
  // changes nothing.
  std::swap(fd_, other.fd_);
  return *this;
}

bool RandomAccessFile::Open(const std::string& path, Mode mode) {
  Close();
  const int flags = O_CLOEXEC | O_NOFOLLOW | (mode == Mode::ReadOnly ? O_RDONLY : O_RDWR | O_CREAT);
  fd_ = ::open(path.c_str(), flags, 0644);
  if (fd_ < 0) return false;
  struct stat status {};
  // The checks run on the open descriptor, so a change at the path cannot alter their answer.
  // LOCK_NB makes a held lock fail at once.
  if (::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode) ||
      (mode == Mode::ReadWriteCreate && ::flock(fd_, LOCK_EX | LOCK_NB) != 0)) {
    Close();
    return false;
  }
  return true;
}

void RandomAccessFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::int64_t RandomAccessFile::ReadAt(std::uint64_t offset, void* data, std::size_t size) const {
  auto* bytes = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < size) {
    // pread may return less than asked: after 3 of 10 bytes at offset 100, the next call asks for
    // 7 at 103.
    const ssize_t got = ::pread(fd_, bytes + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<std::int64_t>(done);
}

bool RandomAccessFile::WriteAt(std::uint64_t offset, const void* data, std::size_t size) const {
  const auto* bytes = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t wrote = ::pwrite(fd_, bytes + done, size - done, static_cast<off_t>(offset + done));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

std::int64_t RandomAccessFile::Size() const {
  struct stat status {};
  if (::fstat(fd_, &status) != 0) return -1;
  return static_cast<std::int64_t>(status.st_size);
}

bool RandomAccessFile::Truncate(std::uint64_t length) const {
  return ::ftruncate(fd_, static_cast<off_t>(length)) == 0;
}

bool RandomAccessFile::Sync() const { return ::fdatasync(fd_) == 0; }

}  // namespace updater
