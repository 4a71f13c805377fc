#include "os/FileSystem.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <random>
#include <utility>

#include "os/File.h"
#include "os/FileFaults.h"
#include "os/windows/SystemError.h"
#include "os/windows/WideText.h"

namespace updater {

namespace {

DWORD AttributesOf(const std::string& path) { return GetFileAttributesW(windows::WidePath(path).c_str()); }

bool IsInUseError(DWORD code) { return code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED; }

// A name for the copy set aside: "<target>.replaced-XXXXXX".
std::wstring SetAsideName(const std::string& target) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device source;
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
  std::string name = target;
  name += FileSystem::kSetAsideMarker;
  for (int i = 0; i < 6; ++i) name += kLetters[pick(source)];
  return windows::WidePath(name);
}

}  // namespace

Status FileSystem::EnsureDirectoryPath(const std::string& path, const std::string& base) {
  if (path.empty()) return {};
  std::size_t position = 0;
  if (!base.empty()) {
    if (path == base) return {};
    const bool separated = base.back() == '/' || base.back() == '\\';
    if (path.compare(0, base.size(), base) != 0 ||
        (!separated && path.size() > base.size() && path[base.size()] != '/' && path[base.size()] != '\\'))
      return SystemError::FromErrno(FileOperation::MakeDirectory, path, errno = EINVAL);
    position = separated ? base.size() : base.size() + 1;
  }
  for (;;) {
    const std::size_t slash = path.find_first_of("/\\", position);
    const std::string prefix = path.substr(0, slash);
    const std::size_t name = prefix.find_last_of("/\\");
    const std::string last = name == std::string::npos ? prefix : prefix.substr(name + 1);
    // "C:" and "" (a path from the root) are no directories to make.
    const bool drive = prefix.size() == 2 && prefix[1] == ':';
    if (!last.empty() && last != "." && last != ".." && !drive) {
      if (std::optional<SystemError> fault =
              windows::InjectedFault(FileCall::MakeDirectory, FileOperation::MakeDirectory, prefix))
        return *fault;
      if (CreateDirectoryW(windows::WidePath(prefix).c_str(), nullptr)) {
        // Durable by itself here; the sync keeps the calls the same as on
        // other systems (and the test seam's view of them).
        const std::string parent = name == std::string::npos ? "." : prefix.substr(0, name == 0 ? 1 : name);
        if (Status synced = SyncDirectory(parent); !synced) return synced;
      } else {
        const DWORD code = GetLastError();
        if (code != ERROR_ALREADY_EXISTS && code != ERROR_ACCESS_DENIED)
          return windows::ErrorOf(FileOperation::MakeDirectory, prefix, code);
        // Refused or already there: fine when it is a directory now.
        if (!IsDirectory(prefix)) {
          return code == ERROR_ACCESS_DENIED
                     ? windows::ErrorOf(FileOperation::MakeDirectory, prefix, code)
                     : SystemError::FromErrno(FileOperation::MakeDirectory, prefix, errno = ENOTDIR);
        }
      }
    }
    if (slash == std::string::npos) return {};
    position = slash + 1;
  }
}

bool FileSystem::IsFileInUse(const std::string& path) {
  // A file another process holds open (a running program, its libraries, a
  // file the game reads) cannot be opened without sharing.
  // A running program's file is mapped as its image, which refuses writers.
  const std::wstring wide = windows::WidePath(path);
  for (const auto& [access, share] :
       {std::pair<DWORD, DWORD>{GENERIC_READ, 0},
        std::pair<DWORD, DWORD>{GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE}}) {
    const windows::ScopedHandle handle(
        CreateFileW(wide.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (handle.valid()) continue;
    if (GetLastError() == ERROR_SHARING_VIOLATION || GetLastError() == ERROR_USER_MAPPED_FILE) return true;
    if (GetLastError() != ERROR_ACCESS_DENIED) return false;
  }
  return false;
}

std::uint32_t FileSystem::InstallMode(const std::string& target, std::optional<std::uint32_t> mode) {
  if (mode) return *mode & 0777;
  const DWORD attributes = AttributesOf(target);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0644;
  return 0644;
}

Status FileSystem::RenameFile(const std::string& from, const std::string& to) {
  if (std::optional<SystemError> fault = windows::InjectedFault(FileCall::Rename, FileOperation::Rename, to))
    return *fault;
  const std::wstring source = windows::WidePath(from);
  const std::wstring target = windows::WidePath(to);
  constexpr DWORD kFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  if (MoveFileExW(source.c_str(), target.c_str(), kFlags)) return {};
  const DWORD code = GetLastError();
  const DWORD targetAttributes = GetFileAttributesW(target.c_str());
  const bool targetIsFile =
      targetAttributes != INVALID_FILE_ATTRIBUTES && (targetAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  if (!IsInUseError(code) || !targetIsFile) return windows::ErrorOf(FileOperation::Rename, to, code);
  // A running program or a library in use cannot be replaced, but it can be
  // renamed: the copy set aside is removed by a later run.
  std::wstring aside;
  bool setAside = false;
  for (int attempt = 0; attempt < 10 && !setAside; ++attempt) {
    aside = SetAsideName(to);
    setAside = MoveFileExW(target.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
    if (!setAside && GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  // In use and not even renamed aside: EBUSY, with the system's words for
  // the first refusal.
  const auto inUse = [&](DWORD refusal) {
    errno = EBUSY;
    return SystemError(FileOperation::Rename, to, EBUSY, windows::MessageOf(refusal));
  };
  if (!setAside) return inUse(code);
  if (MoveFileExW(source.c_str(), target.c_str(), kFlags)) {
    // Gone now when nothing holds it any more; otherwise a later run's clean-up.
    (void)RemoveFile(windows::Narrow(aside));
    return {};
  }
  const DWORD second = GetLastError();
  MoveFileExW(aside.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
  if (windows::ErrnoOf(second) == EACCES) return inUse(second);
  return windows::ErrorOf(FileOperation::Rename, to, second);
}

bool FileSystem::SetsAsideFilesInUse() { return true; }

Status FileSystem::SyncDirectory(const std::string& directory) {
  // MoveFileExW(MOVEFILE_WRITE_THROUGH) returns once the rename is on disk.
  if (std::optional<SystemError> fault =
          windows::InjectedFault(FileCall::SyncDirectory, FileOperation::Sync, directory))
    return *fault;
  return {};
}

Status FileSystem::RemoveFile(const std::string& path) {
  if (std::optional<SystemError> fault = windows::InjectedFault(FileCall::Remove, FileOperation::Remove, path))
    return *fault;
  const std::wstring wide = windows::WidePath(path);
  if (DeleteFileW(wide.c_str())) return {};
  DWORD code = GetLastError();
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
  // A read-only file cannot be deleted until it loses the attribute, as on
  // Linux a file goes whatever its own bits say.
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (code == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == FILE_ATTRIBUTE_READONLY &&
      SetFileAttributesW(wide.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
    if (DeleteFileW(wide.c_str())) return {};
    code = GetLastError();
    SetFileAttributesW(wide.c_str(), attributes);
  }
  return windows::ErrorOf(FileOperation::Remove, path, code);
}

Result<FileSystem::PathKind> FileSystem::KindOf(const std::string& path) {
  if (std::optional<SystemError> fault = windows::InjectedFault(FileCall::LookAt, FileOperation::LookAt, path))
    return *fault;
  const DWORD attributes = AttributesOf(path);
  if (attributes != INVALID_FILE_ATTRIBUTES)
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::Directory : PathKind::Other;
  const DWORD code = GetLastError();
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return PathKind::Missing;
  return windows::ErrorOf(FileOperation::LookAt, path, code);
}

bool FileSystem::PathExists(const std::string& path) { return AttributesOf(path) != INVALID_FILE_ATTRIBUTES; }

bool FileSystem::IsDirectory(const std::string& path) {
  const DWORD attributes = AttributesOf(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

Status FileSystem::SetMode(const std::string& path, std::uint32_t) {
  // No permission bits to give; the file must still be a regular one.
  File file;
  if (file.Open(path, File::Access::Read) != File::OpenResult::Opened) return file.error();
  return {};
}

bool FileSystem::HasExecuteBit(const std::string& path) {
  // What runs is told by the name's extension.
  const DWORD attributes = AttributesOf(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.find_first_of("/\\", dot) != std::string::npos) return false;
  std::string extension = path.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == "exe" || extension == "com" || extension == "bat" || extension == "cmd";
}

bool FileSystem::CanHoldName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) return false;
  }
  if (name.back() == '.' || name.back() == ' ') return false;
  // The device names, alone or with any extension: "CON", "nul.txt", "COM1.log".
  std::string stem(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static constexpr std::array<std::string_view, 4> kDevices = {"CON", "PRN", "AUX", "NUL"};
  if (std::find(kDevices.begin(), kDevices.end(), stem) != kDevices.end()) return false;
  if (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9')
    return false;
  return true;
}

}  // namespace updater
