/*
 * Keeps a temporary file and the path it is to replace together until one of two ends: a commit
 * renames it, Discard removes it. A non-empty `path_` means there is still a file to remove, so it
 * is set only once a file is held and cleared once it is renamed or removed. WriteFileAtomically
 * runs the whole sequence for content already in memory.
 */
#include "os/TemporaryFile.h"

#include <cerrno>
#include <cstring>

#include "os/FileSystem.h"

namespace updater {

namespace {

bool Fail(std::string* error, const std::string& what, int code) {
  if (error != nullptr) *error = what + ": " + std::strerror(code);
  // Set last, since building the message may change errno. The constant false lets callers return
  // the call directly.
  errno = code;
  return false;
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool TemporaryFile::Create(const std::string& target, std::string_view marker, std::string* error) {
  Discard();
  std::string pattern = target;
  pattern += marker;
  pattern += "XXXXXX";
  if (!file_.CreateTemporary(pattern)) return Fail(error, "cannot create " + pattern, file_.error());
  // Set only after success, so a failed Create leaves Discard nothing to remove.
  path_ = std::move(pattern);
  target_ = target;
  return true;
}

bool TemporaryFile::Adopt(const std::string& path, const std::string& target, std::string* error) {
  Discard();
  // Every failing case returns before `path_` is set, so a file that was refused stays on disk.
  // Results that name a kind of file are given a matching errno.
  switch (file_.Open(path, File::Access::ReadWrite)) {
    case File::OpenResult::Opened:
      break;
    case File::OpenResult::Missing:
      return Fail(error, "cannot open " + path, ENOENT);
    case File::OpenResult::SymbolicLink:
      return Fail(error, "cannot open " + path, ELOOP);
    case File::OpenResult::Directory:
      return Fail(error, "cannot open " + path, EISDIR);
    case File::OpenResult::NotRegular:
      return Fail(error, "cannot open " + path, EINVAL);
    case File::OpenResult::Unreadable:
      return Fail(error, "cannot open " + path, file_.error());
  }
  path_ = path;
  target_ = target;
  return true;
}

bool TemporaryFile::Commit(unsigned mode, std::string* error) {
  if (!CommitBeforeAnother(mode, error)) return false;
  // The rename has already happened, so the result of the sync is not looked at.
  FileSystem::SyncDirectory(DirectoryOf(target_));
  return true;
}

bool TemporaryFile::CommitBeforeAnother(unsigned mode, std::string* error) {
  if (path_.empty() || !file_.IsOpen()) return Fail(error, "nothing to put in place of " + target_, EBADF);
  // Saves errno before Discard, whose close and removal may change it. Each message is built
  // before the call, while `path_` still holds the name.
  const auto abandon = [&](const std::string& what) {
    const int code = errno;
    Discard();
    return Fail(error, what, code);
  };
  if (!file_.SetPermissions(mode)) return abandon("cannot set the mode of " + path_);
  if (!file_.Sync()) return abandon("cannot flush " + path_);
  // Closed before the rename, so an error reported only at close still leaves the target
  // untouched.
  if (!file_.Close()) return abandon("cannot write " + path_);
  if (!FileSystem::RenameFile(path_, target_)) return abandon("cannot rename over " + target_);
  // Without this, Discard in the destructor would try to remove the old name.
  path_.clear();
  return true;
}

void TemporaryFile::Discard() {
  file_.Close();
  if (!path_.empty()) FileSystem::RemoveFile(path_);
  path_.clear();
}

bool WriteFileAtomically(const std::string& path, std::string_view bytes, std::string* error) {
  TemporaryFile temporary;
  if (!temporary.Create(path, ".tmp-", error)) return false;
  if (!temporary.file().Write(bytes.data(), bytes.size())) {
    const int code = errno;
    // Copied first because Discard clears the path.
    const std::string what = "cannot write " + temporary.path();
    temporary.Discard();
    return Fail(error, what, code);
  }
  return temporary.Commit(0644, error);
}

}  // namespace updater
