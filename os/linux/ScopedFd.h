// A descriptor with an owner that closes it on every path, for the Linux
// sources of os/ (a directory walked with openat, a directory synced). Not
// for files the updater reads or writes: those are os/File. Move-only; one
// thread at a time.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "os/FileFaults.h"

namespace updater::posix {

class ScopedFd {
 public:
  ScopedFd() = default;
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() { reset(); }
  ScopedFd(ScopedFd&& other) noexcept : fd_(other.release()) {}
  ScopedFd& operator=(ScopedFd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor held (an interrupted close is not retried: on
  // Linux the descriptor is gone either way) and takes `fd`.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Runs `call` (a system call answering -1 and errno on failure) again while
// it is interrupted (EINTR). Before each try the test seam (os/FileFaults.h)
// may fail it as `seam` on `path`: its error is the call's own, and an
// injected EINTR is retried like a real one.
template <typename Call>
auto Uninterrupted(FileCall seam, const std::string& path, Call call) -> decltype(call()) {
  for (;;) {
    const decltype(call()) result = FileFaults::Intercept(seam, path) ? decltype(call())(-1) : call();
    if (result == -1 && errno == EINTR) continue;
    return result;
  }
}

}  // namespace updater::posix
