#include "engine/swarm/SwarmStorage.h"

#include <algorithm>
#include <utility>

#include "engine/text/FailureCause.h"
#include "engine/text/MessageFormat.h"
#include "os/File.h"
#include "os/FileSystem.h"

namespace updater {

namespace {

constexpr std::size_t kCopyBufferBytes = 1u << 20;

// Cuts or pads an open copy to `size`; false on a failure.
bool Fit(File& copy, std::uint64_t size) {
  const Result<std::uint64_t> held = copy.Size();
  if (!held) return false;
  return *held == size || copy.Truncate(size).ok();
}

}  // namespace

SwarmStorage::SwarmStorage(std::string clientDirectory)
    : root_(std::move(clientDirectory) + kDirectoryName + "/"), files_(root_ + "files/") {}

std::optional<Message> SwarmStorage::Lock(FileLock& lock, std::chrono::milliseconds wait) const {
  if (const Status made = FileSystem::EnsureDirectoryPath(files_); !made) {
    return WithCause(Message(TextId::SwarmNotStarted, {files_}), CauseOf(made.error()));
  }
  const std::string path = root_ + "share.lock";
  switch (lock.Acquire(path, wait)) {
    case FileLock::Result::Acquired:
      return std::nullopt;
    case FileLock::Result::Busy:
      return Message(TextId::SwarmBusy, {path});
    case FileLock::Result::Failed:
      break;
  }
  return WithCause(Message(TextId::SwarmNotStarted, {path}), CauseOf(lock.error()));
}

void SwarmStorage::Prepare(const std::string& storagePath, const SwarmFileOrder& file, std::uint64_t size) const {
  const std::size_t slash = storagePath.rfind('/');
  if (slash == std::string::npos || !FileSystem::EnsureDirectoryPath(storagePath.substr(0, slash + 1))) return;
  File copy;
  if (copy.Open(storagePath, File::Access::ReadWrite) == File::OpenResult::Opened) {
    if (!Fit(copy, size)) {
      copy.Close();
      FileSystem::RemoveFile(storagePath);
    }
    return;
  }
  if (file.packed) return;  // the target is the expanded file: nothing of the packed one
  File old;
  if (old.Open(file.localPath, File::Access::Read) != File::OpenResult::Opened) return;
  const Result<std::uint64_t> oldSize = old.Size();
  if (!oldSize || copy.Open(storagePath, File::Access::ReadWriteCreate) != File::OpenResult::Opened) return;
  const std::uint64_t length = std::min(*oldSize, size);
  if (!copy.CopyFrom(old, 0, 0, length, kCopyBufferBytes).ok() || !Fit(copy, size)) {
    copy.Close();
    FileSystem::RemoveFile(storagePath);
  }
}

}  // namespace updater
