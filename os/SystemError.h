// What a failed call into the operating system reports, carried up to the one
// line that tells of it: the operation, the path it was made on, and the
// system's own error (its number and its words).
#pragma once

#include <string>
#include <utility>

namespace updater {

// The file-system operations whose failure a line names.
enum class FileOperation {
  Open,
  Read,
  Write,
  Sync,
  Rename,
  Remove,
  MakeDirectory,
  ChangeMode,
  Lock,
  Truncate,
  LookAt,  // stat, the free space, the directory's entries
};

// A value type; copies are independent. Any thread.
class SystemError {
 public:
  // `number` is an errno value: the same numbers on every system (on
  // Windows the system's codes are mapped to them: ENOSPC, EACCES, EBUSY,
  // EIO); `reason` is the system's own text for the error.
  SystemError(FileOperation operation, std::string path, int number, std::string reason)
      : operation_(operation), path_(std::move(path)), number_(number), reason_(std::move(reason)) {}

  // The error `number` (errno by default) of `operation` on `path`, with the
  // C library's text for it. On Windows, where the system's own words are
  // better, the platform sources build the error from GetLastError instead.
  static SystemError FromErrno(FileOperation operation, std::string path, int number);
  static SystemError FromErrno(FileOperation operation, std::string path);

  FileOperation operation() const { return operation_; }
  const std::string& path() const { return path_; }
  int number() const { return number_; }
  const std::string& reason() const { return reason_; }

  // "write /dir/file: No space left on device": for tools and tests, in English.
  std::string Describe() const;

 private:
  FileOperation operation_;
  std::string path_;
  int number_;
  std::string reason_;
};

// The operation's name in English: "open", "read", "write", "fsync", "rename",
// "remove", "mkdir", "chmod", "lock", "truncate", "stat".
const char* NameOf(FileOperation operation);

}  // namespace updater
