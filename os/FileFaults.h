// A seam through which tests make the file-system calls of a run fail and see
// them in order. Production code never arms it; the os layer asks it before
// each such call, at the cost of one relaxed atomic load. A failure made here
// goes the way the system's own would: an injected EINTR is retried like a
// real interrupted call, any other error is returned as the call's
// SystemError (with the C library's words for it).
#pragma once

#include <atomic>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

enum class FileCall {
  Open,           // File::Open, CreateTemporary (the file's path)
  Read,           // File::Read, ReadAt (and the reads of ReadExactlyAt, CopyFrom)
  Write,          // File::Write, WriteAt, CopyFrom
  Sync,           // File::Sync
  Truncate,       // File::Truncate
  ChangeMode,     // File::SetPermissions (when the bits change)
  Lock,           // File::TryLock, Lock
  Rename,         // FileSystem::RenameFile (the target)
  SyncDirectory,  // FileSystem::SyncDirectory (the directory)
  MakeDirectory,  // each directory FileSystem::EnsureDirectoryPath makes
  Remove,         // FileSystem::RemoveFile (and the leftover cleaning's removals)
  LookAt,         // FileSystem::KindOf
};

struct RecordedFileCall {
  FileCall call;
  std::string path;  // the file's (or directory's) path; empty for a file whose path is not known

  bool operator==(const RecordedFileCall&) const = default;
};

// Any thread; the state is the process's. A test arms it, runs the code under
// test and resets it; tests that use it must not run other file work at the
// same time.
class FileFaults {
 public:
  // The next `call` made in this process on a path that ends with `pathEnd`
  // (any path when empty) fails with `error` (errno), once. A `pathEnd` that
  // ends in "-" is a temporary's marker (".unpack-", ".body-"): it matches
  // the temporaries it names, whose six last characters are chosen at random.
  // With `skip`, that many such calls pass first: the one after them fails.
  static void FailNext(FileCall call, int error = EIO, std::string pathEnd = {}, unsigned skip = 0);
  // Whether the failure FailNext asked for has not happened yet.
  static bool Pending();
  // Records every call from now on, dropping what was recorded before.
  static void StartRecording();
  // The calls recorded so far, in the order they were made.
  static std::vector<RecordedFileCall> Recorded();
  // Disarms and stops recording.
  static void Reset();

  // The os layer, before each call of these kinds (and again before each
  // retry of an interrupted one): records it when recording, and true (errno
  // set as FailNext asked) when it must fail.
  static bool Intercept(FileCall call, std::string_view path = {}) {
    return active_.load(std::memory_order_relaxed) && InterceptArmed(call, path);
  }

 private:
  static bool InterceptArmed(FileCall call, std::string_view path);

  static std::atomic<bool> active_;
};

}  // namespace updater
