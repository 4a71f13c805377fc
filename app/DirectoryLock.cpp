#include "app/DirectoryLock.h"

#include "engine/text/FailureCause.h"

namespace updater {

bool LockClientDirectory(FileLock& lock, Message* why) {
  switch (lock.Acquire("update.lock", kDirectoryLockWait)) {
    case FileLock::Result::Acquired:
      return true;
    case FileLock::Result::Busy:
      *why = Message(TextId::AnotherUpdaterRunning);
      return false;
    case FileLock::Result::Failed:
      *why =
          WithCause(Message(TextId::DirectoryLockFailed, {"cannot " + lock.error().Describe()}), CauseOf(lock.error()));
      return false;
  }
  return false;
}

}  // namespace updater
