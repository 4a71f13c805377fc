// The system's error codes as the error numbers os/ promises its callers
// (errno, as on Linux: ENOSPC for a full disk, ENOENT, EACCES, EBUSY for a
// file in use). Internal to the Windows sources; any thread.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "os/FileFaults.h"
#include "os/SystemError.h"

namespace updater::windows {

// The errno value for a GetLastError() code.
int ErrnoOf(unsigned long code);

// Sets errno from GetLastError() and returns it.
int SetErrnoFromLastError();

// The system's message for `code` in UTF-8, without the trailing line break;
// a place the text holds for a name ("%1") reads "the file".
std::string MessageOf(unsigned long code);

// The failure of `operation` on `path` with the system's `code`: the mapped
// errno number (set in errno too) and the system's own words.
SystemError ErrorOf(FileOperation operation, std::string path, unsigned long code);
// The same for GetLastError().
SystemError LastError(FileOperation operation, std::string path);

// The test seam's failure (os/FileFaults.h) for `call` on `path`, as
// `operation`'s error, when one is armed. An injected EINTR is taken as
// retried at once: nothing here is interrupted the way a POSIX call is.
std::optional<SystemError> InjectedFault(FileCall call, FileOperation operation, const std::string& path);

// A handle with an owner that closes it (CloseHandle) on every path. Holds
// the system's HANDLE as a pointer, so that this header needs no system
// header; null and INVALID_HANDLE_VALUE both mean none. Move-only.
class ScopedHandle {
 public:
  ScopedHandle() = default;
  explicit ScopedHandle(void* handle) : handle_(handle) {}
  ~ScopedHandle() { reset(); }
  ScopedHandle(ScopedHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    reset(std::exchange(other.handle_, nullptr));
    return *this;
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;

  void* get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != reinterpret_cast<void*>(-1); }
  void* release() { return std::exchange(handle_, nullptr); }
  void reset(void* handle = nullptr);

 private:
  void* handle_ = nullptr;
};

}  // namespace updater::windows
