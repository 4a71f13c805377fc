// The plain words for a disk that filled up while a file was being written.
#pragma once

#include <string>

#include "engine/text/Message.h"

namespace updater {

// True when the file system holding `path` (or, when it does not exist, its
// directory) has less than 1 MB left: a write that failed there failed
// because the disk is full. Any thread.
bool DiskLooksFull(const std::string& path);

// `message` with "磁盘空间已满，请释放空间后重试。" (the disk is full, free
// some space and try again) appended when `knownFull` or DiskLooksFull(path).
Message WithDiskFullNote(Message message, const std::string& path, bool knownFull = false);

}  // namespace updater
