// A seam through which tests make the file calls of a durable replace fail
// and see them in order. Production code never arms it; the os layer asks it
// before each such call, at the cost of one relaxed atomic load.
#pragma once

#include <atomic>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

enum class FileCall {
  Write,          // File::Write, WriteAt, CopyFrom
  Sync,           // File::Sync
  Rename,         // FileSystem::RenameFile
  SyncDirectory,  // FileSystem::SyncDirectory
};

struct RecordedFileCall {
  FileCall call;
  std::string path;  // Rename: the target; SyncDirectory: the directory; empty otherwise

  bool operator==(const RecordedFileCall&) const = default;
};

// Any thread; the state is the process's. A test arms it, runs the code under
// test and resets it; tests that use it must not run other file work at the
// same time.
class FileFaults {
 public:
  // The next `call` made in this process fails with `error` (errno), once.
  static void FailNext(FileCall call, int error = EIO);
  // Records every call from now on, dropping what was recorded before.
  static void StartRecording();
  // The calls recorded so far, in the order they were made.
  static std::vector<RecordedFileCall> Recorded();
  // Disarms and stops recording.
  static void Reset();

  // The os layer, before each call of these kinds: records it when
  // recording, and true (errno set as FailNext asked) when it must fail.
  static bool Intercept(FileCall call, std::string_view path = {}) {
    return active_.load(std::memory_order_relaxed) && InterceptArmed(call, path);
  }

 private:
  static bool InterceptArmed(FileCall call, std::string_view path);

  static std::atomic<bool> active_;
};

}  // namespace updater
