/*
 * Replaces a target by renaming a second file over it. Create makes that file or Adopt takes an
 * existing one, then Commit finishes it, renames it and syncs the directory. While path_ is set,
 * Discard still has a file to remove; a successful rename clears it.
 */
#include "os/TemporaryFile.h"

#include <cerrno>
#include <cstring>

#include "os/FileSystem.h"

namespace updater {

namespace {

// "/d/f" gives "/d", "/f" gives "/" and a bare "f" gives ".".
std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool ReplacedButNotDurable(const SystemError& failure, const std::string& target) {
  // The path decides too: for "/d/f" only a failure naming "/d" counts, not one naming the file.
  return (failure.operation() == FileOperation::Sync || failure.operation() == FileOperation::Open) &&
         failure.path() == DirectoryOf(target);
}

Status TemporaryFile::Create(const std::string& target, std::string_view marker) {
  Discard();
  std::string pattern = target;
  pattern += marker;
  pattern += "XXXXXX";
  if (Status created = file_.CreateTemporary(pattern); !created) return created;
  path_ = std::move(pattern);
  target_ = target;
  return {};
}

Status TemporaryFile::Adopt(const std::string& path, const std::string& target) {
  Discard();
  if (file_.Open(path, File::Access::ReadWrite) != File::OpenResult::Opened) {
    errno = file_.error().number();
    return file_.error();
  }
  path_ = path;
  target_ = target;
  return {};
}

Status TemporaryFile::Commit(unsigned mode) {
  if (Status committed = CommitBeforeAnother(mode); !committed) return committed;
  // A failure here undoes nothing: the rename is done, only not yet durable.
  return FileSystem::SyncDirectory(DirectoryOf(target_));
}

Status TemporaryFile::CommitBeforeAnother(unsigned mode) {
  // Also refuses a second commit, because the first cleared path_.
  if (path_.empty() || !file_.IsOpen()) {
    errno = EBADF;
    return SystemError(FileOperation::Rename, target_, EBADF, "nothing to put in its place");
  }
  const auto abandon = [&](const Status& failed) {
    // Cleaning up first matters: closing and removing may change errno, so the failed step's
    // number is stored last.
    Discard();
    errno = failed.error().number();
    return failed;
  };
  if (Status step = file_.SetPermissions(mode); !step) return abandon(step);
  // Must precede the rename, or a power loss could leave the target's name on incomplete content.
  if (Status step = file_.Sync(); !step) return abandon(step);
  if (Status step = file_.Close(); !step) return abandon(step);
  if (Status step = FileSystem::RenameFile(path_, target_); !step) return abandon(step);
  // The old name is no longer ours, so a later Discard must not delete whatever appears there.
  path_.clear();
  return {};
}

void TemporaryFile::Discard() {
  (void)file_.Close();
  if (!path_.empty()) (void)FileSystem::RemoveFile(path_);
  path_.clear();
}

Status WriteFileAtomically(const std::string& path, std::string_view bytes) {
  TemporaryFile temporary;
  if (Status created = temporary.Create(path, ".tmp-"); !created) return created;
  if (Status written = temporary.file().Write(bytes.data(), bytes.size()); !written) {
    temporary.Discard();
    errno = written.error().number();
    return written;
  }
  return temporary.Commit(0644);
}

}  // namespace updater
