// What a failed call into the operating system reports, carried up to the one
// line that tells of it: the operation, the path it was made on, and the
// system's own error (its number and its words).
#pragma once

#include <optional>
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
  Start,   // starting a program (its path), or handing a file to the desktop
  Load,    // loading a shared library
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

  // "write /dir/file: No space left on device": for tools and tests, in
  // English; the path in its shown form (os/ShownPath.h).
  std::string Describe() const;

 private:
  FileOperation operation_;
  std::string path_;
  int number_;
  std::string reason_;
};

// The operation's name in English: "open", "read", "write", "fsync", "rename",
// "remove", "mkdir", "chmod", "lock", "truncate", "stat", "start", "load".
const char* NameOf(FileOperation operation);

// What an os/ call that yields no value returns: ok, or the SystemError that
// made it fail. `if (!status)` tests for a failure, as the bool it replaces
// did; a failing call also leaves the error's number in errno, so code that
// reads errno right after it still works. The functions whose failure must
// not pass unseen are declared [[nodiscard]]; a few whose failure changes
// nothing for most callers (removing a file, closing one) are not. A value
// type; any thread.
class Status {
 public:
  Status() = default;                                      // ok
  Status(SystemError error) : error_(std::move(error)) {}  // NOLINT: a failure converts implicitly

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Only for a failed status.
  const SystemError& error() const { return *error_; }

 private:
  std::optional<SystemError> error_;
};

// A value of type T, or the SystemError that kept the os/ call from making
// one. Reads like the std::optional<T> it replaces (`if (!got)`, `*got`,
// `got == 5`), and converts to one for a caller that needs only the value.
// errno is set as for Status. A value type; any thread.
template <typename T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}            // NOLINT: as optional's
  Result(SystemError error) : error_(std::move(error)) {}  // NOLINT

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  const T& operator*() const { return *value_; }
  T& operator*() { return *value_; }
  const T* operator->() const { return &*value_; }
  T value_or(T fallback) const { return value_.value_or(std::move(fallback)); }
  // Only for a failed result.
  const SystemError& error() const { return *error_; }
  Status status() const { return ok() ? Status() : Status(*error_); }

  operator std::optional<T>() const { return value_; }  // NOLINT: drops the error
  friend bool operator==(const Result& result, const T& value) { return result.ok() && *result == value; }

 private:
  std::optional<T> value_;
  std::optional<SystemError> error_;
};

}  // namespace updater
