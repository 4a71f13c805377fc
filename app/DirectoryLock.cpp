/*
 * Turns the outcome of acquiring the lock file into a yes or no, with a message for the user.
 */
#include "app/DirectoryLock.h"

namespace updater {

// `why` is written only when the result is false.
bool LockClientDirectory(FileLock& lock, Message* why) {
  std::string error;
  switch (lock.Acquire("update.lock", kDirectoryLockWait, &error)) {
    case FileLock::Result::Acquired:
      return true;
    case FileLock::Result::Busy:
      *why = Message(TextId::AnotherUpdaterRunning);
      return false;
    case FileLock::Result::Failed:
      *why = Message(TextId::DirectoryLockFailed, {error});
      return false;
  }
  return false;
}

}  // namespace updater
