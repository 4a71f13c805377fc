/*
 * Turns Windows error codes into the errno numbers and message texts that a SystemError carries.
 * LastError takes the calling thread's last code and hands it to ErrorOf, which joins the number
 * from ErrnoOf to the text from MessageOf and leaves the number in errno as well. InjectedFault
 * builds the same kind of error from a failure that FileFaults reports through errno.
 */
#include "os/windows/SystemError.h"

#include <windows.h>

#include <cerrno>

#include "os/windows/WideText.h"

namespace updater::windows {

int ErrnoOf(unsigned long code) {
  switch (code) {
    case ERROR_SUCCESS:
      return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
    case ERROR_MOD_NOT_FOUND:
      return ENOENT;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_PRIVILEGE_NOT_HELD:
      return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
      return EBUSY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_HANDLE:
      return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_EXE_MARKED_INVALID:
    case ERROR_BAD_FORMAT:
      return ENOEXEC;
    // A code not listed still counts as a failure: only ERROR_SUCCESS gives 0.
    default:
      return EIO;
  }
}

SystemError ErrorOf(FileOperation operation, std::string path, unsigned long code) {
  const int number = ErrnoOf(code);
  errno = number;
  return SystemError(operation, std::move(path), number, MessageOf(code));
}

// Call this straight after the failing call, as a later system call may replace the code.
SystemError LastError(FileOperation operation, std::string path) {
  return ErrorOf(operation, std::move(path), GetLastError());
}

std::optional<SystemError> InjectedFault(FileCall call, FileOperation operation, const std::string& path) {
  // An injected EINTR asks again, as a retried call would; another errno ends the loop as the
  // error.
  while (FileFaults::Intercept(call, path)) {
    if (errno != EINTR) return SystemError::FromErrno(operation, path);
  }
  return std::nullopt;
}

// Closes the handle held so far, then owns the new one.
void ScopedHandle::reset(void* handle) {
  if (valid()) CloseHandle(handle_);
  handle_ = handle;
}

int SetErrnoFromLastError() {
  const int code = ErrnoOf(GetLastError());
  errno = code;
  return code;
}

std::string MessageOf(unsigned long code) {
  wchar_t* text = nullptr;
  // The system allocates the buffer, hence the address of the pointer and the LocalFree below.
  // With no arguments to insert, marks such as "%1" stay in the text.
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (length > 0 && text != nullptr) message = Narrow(std::wstring_view(text, length));
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
    message.pop_back();
  // Some texts hold a place for the name of the file concerned ("%1 is not a
  // valid Win32 application."), which callers give beside the message.
  for (std::size_t place = message.find('%'); place != std::string::npos; place = message.find('%', place)) {
    std::size_t end = place + 1;
    while (end < message.size() && message[end] >= '0' && message[end] <= '9') ++end;
    // A '%' without digits stays; stepping past it keeps the search from finding it forever.
    if (end == place + 1) {
      ++place;
      continue;
    }
    message.replace(place, end - place, "the file");
    place += std::string("the file").size();
  }
  // With no text for code 1234 this gives "system error 1234".
  if (message.empty()) message = "system error " + std::to_string(code);
  return message;
}

}  // namespace updater::windows
