// One updater per client directory: the lock every run takes on the client
// directory's update.lock before it touches anything there.
#pragma once

#include <chrono>
#include <string>

#include "engine/text/Message.h"
#include "os/FileLock.h"

namespace updater {

// How long a second updater waits for the first before it gives up.
inline constexpr std::chrono::milliseconds kDirectoryLockWait{3000};

// Takes the lock on "update.lock" in the current directory (the client's),
// waiting up to kDirectoryLockWait for an updater that holds it. True when it
// is held by `lock`; otherwise `why` says why, for the standard error or a
// message box: another updater is at work, or the lock file cannot be used
// (with the system's reason). Nothing of the directory has been touched then
// besides creating the lock file. Main thread, at start-up.
bool LockClientDirectory(FileLock& lock, Message* why);

}  // namespace updater
