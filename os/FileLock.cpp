/*
 * Takes an exclusive lock on a file, made when missing, by trying again until a deadline. The lock
 * lasts as long as file_ stays open, so closing it is the release.
 */
#include "os/FileLock.h"

#include <cerrno>
#include <thread>

namespace updater {

namespace {

constexpr std::chrono::milliseconds kRetryInterval{50};

}  // namespace

FileLock::~FileLock() { Release(); }

void FileLock::Release() { file_.Close(); }

FileLock::Result FileLock::Acquire(const std::string& path, std::chrono::milliseconds wait) {
  Release();
  File file;
  if (file.Open(path, File::Access::ReadWriteCreate) != File::OpenResult::Opened) {
    error_ = file.error();
    return Result::Failed;
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const Status locked = file.TryLock();
    if (locked) {
      file_ = std::move(file);
      return Result::Acquired;
    }
    if (locked.error().number() != EWOULDBLOCK) {
      error_ = locked.error();
      return Result::Failed;
    }
    // Checked after a try, so a wait of 0 still tries once; 120 ms gives tries at about 0, 50, 100
    // and 150 ms.
    if (std::chrono::steady_clock::now() >= deadline) return Result::Busy;
    std::this_thread::sleep_for(kRetryInterval);
  }
}

}  // namespace updater
