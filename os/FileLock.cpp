/*
 * Takes the lock by polling: Acquire opens the lock file into a local File, retries TryLock until
 * the deadline and moves the File into the object only on success. Every other return closes it
 * again, so held() is true only with the lock.
 */
#include "os/FileLock.h"

#include <cerrno>
#include <cstring>
#include <thread>

namespace updater {

namespace {

constexpr std::chrono::milliseconds kRetryInterval{50};

}  // namespace

FileLock::~FileLock() { Release(); }

void FileLock::Release() { file_.Close(); }

FileLock::Result FileLock::Acquire(const std::string& path, std::chrono::milliseconds wait, std::string* error) {
  Release();
  File file;
  switch (file.Open(path, File::Access::ReadWriteCreate)) {
    case File::OpenResult::Opened:
      break;
    case File::OpenResult::Directory:
    case File::OpenResult::NotRegular:
      if (error) *error = path + " is not a regular file";
      return Result::Failed;
    case File::OpenResult::SymbolicLink:
      if (error) *error = "cannot open " + path + ": " + std::strerror(ELOOP);
      return Result::Failed;
    case File::OpenResult::Missing:
      if (error) *error = "cannot open " + path + ": " + std::strerror(ENOENT);
      return Result::Failed;
    case File::OpenResult::Unreadable:
      if (error) *error = "cannot open " + path + ": " + std::strerror(file.error());
      return Result::Failed;
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (file.TryLock()) {
      file_ = std::move(file);
      return Result::Acquired;
    }
    // Saved at once, before another call can overwrite errno.
    const int code = errno;
    if (code == EINTR) continue;
    if (code != EWOULDBLOCK) {
      if (error) *error = "cannot lock " + path + ": " + std::strerror(code);
      return Result::Failed;
    }
    // Checked after a try, so a wait of 0 still tries once. A wait of 120 ms tries at about 0, 50,
    // 100 and 150 ms before Busy.
    if (std::chrono::steady_clock::now() >= deadline) return Result::Busy;
    std::this_thread::sleep_for(kRetryInterval);
  }
}

}  // namespace updater
