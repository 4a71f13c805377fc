/*
 * Builds the error value for a failed system call and turns it into one line of text. Both
 * FromErrno forms end in the same constructor, the shorter one supplying the current errno, and
 * Describe joins NameOf's word, the path and the reason.
 */
#include "os/SystemError.h"

#include <cerrno>
#include <cstring>

#include "os/ShownPath.h"

namespace updater {

SystemError SystemError::FromErrno(FileOperation operation, std::string path, int number) {
  return SystemError(operation, std::move(path), number, std::strerror(number));
}

SystemError SystemError::FromErrno(FileOperation operation, std::string path) {
  // Read before any other call here, since a library call may overwrite errno.
  const int number = errno;
  return FromErrno(operation, std::move(path), number);
}

std::string SystemError::Describe() const {
  return std::string(NameOf(operation_)) + " " + ShownPath(path_) + ": " + reason_;
}

const char* NameOf(FileOperation operation) {
  switch (operation) {
    case FileOperation::Open:
      return "open";
    case FileOperation::Read:
      return "read";
    case FileOperation::Write:
      return "write";
    case FileOperation::Sync:
      return "fsync";
    case FileOperation::Rename:
      return "rename";
    case FileOperation::Remove:
      return "remove";
    case FileOperation::MakeDirectory:
      return "mkdir";
    case FileOperation::ChangeMode:
      return "chmod";
    case FileOperation::Lock:
      return "lock";
    case FileOperation::Truncate:
      return "truncate";
    case FileOperation::LookAt:
      return "stat";
    case FileOperation::Start:
      return "start";
    case FileOperation::Load:
      return "load";
  }
  // Reached only by a value that matches no case, such as a cast integer.
  return "?";
}

}  // namespace updater
