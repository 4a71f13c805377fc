// An exclusive advisory lock (flock) held through an open lock file, e.g. the
// client directory's update.lock that keeps a second updater out.
#pragma once

#include <chrono>
#include <string>

#include "os/File.h"

namespace updater {

// The lock is held from a successful Acquire until Release or destruction
// (closing the file drops it; the kernel drops it too when the process
// dies, however it dies, so a crashed run never leaves the directory locked).
// The lock file is created when missing (mode 0644) and never removed: a
// removal could let two processes each lock a different file of that name.
// It is never followed through a symbolic link (os/File). One thread uses
// an object; different objects share nothing.
class FileLock {
 public:
  enum class Result {  // not os/SystemError.h's Result<T>
    Acquired,          // held now
    Busy,              // another open file description holds it (another process) for all of `wait`
    Failed,            // cannot be opened (a symbolic link, a directory, no permission) or locked
  };

  FileLock() = default;
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Opens `path` and takes the lock, trying again every 50 ms for up to
  // `wait` while another holds it. On Failed, error() tells why (the open or
  // the lock that failed, with the system's error). A lock already held by
  // this object is released first.
  Result Acquire(const std::string& path, std::chrono::milliseconds wait);

  // Why the last Acquire answered Failed.
  const SystemError& error() const { return error_; }

  // Drops the lock; nothing when none is held.
  void Release();

  bool held() const { return file_.IsOpen(); }

 private:
  File file_;
  SystemError error_{FileOperation::Lock, {}, 0, {}};
};

}  // namespace updater
