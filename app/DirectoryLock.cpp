#include "app/DirectoryLock.h"

namespace updater {

bool LockClientDirectory(FileLock& lock, std::string* consoleMessage, std::string* windowMessage) {
  std::string error;
  switch (lock.Acquire("update.lock", kDirectoryLockWait, &error)) {
    case FileLock::Result::Acquired:
      return true;
    case FileLock::Result::Busy:
      *consoleMessage = "another updater is already updating this directory (it holds update.lock); "
                        "run again once it has finished";
      *windowMessage = "另一个更新程序正在更新这个目录，请等它结束后再试。";
      return false;
    case FileLock::Result::Failed:
      *consoleMessage = "cannot lock this directory against a second updater: " + error;
      *windowMessage = "无法锁定更新目录（update.lock）：" + error;
      return false;
  }
  return false;
}

}  // namespace updater
