#include "os/FileSystem.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cctype>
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

bool FileSystem::EnsureDirectoryPath(const std::string& path) {
  if (path.empty()) return true;
  std::size_t position = 0;
  for (;;) {
    const std::size_t slash = path.find_first_of("/\\", position);
    const std::string prefix = path.substr(0, slash);
    // "C:" and "" (a path from the root) are no directories to make.
    const bool drive = prefix.size() == 2 && prefix[1] == ':';
    if (!prefix.empty() && prefix != "." && prefix != ".." && !drive) {
      if (!CreateDirectoryW(windows::WidePath(prefix).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS &&
          GetLastError() != ERROR_ACCESS_DENIED) {
        windows::SetErrnoFromLastError();
        return false;
      }
      if (!IsDirectory(prefix)) return false;
    }
    if (slash == std::string::npos) return true;
    position = slash + 1;
  }
}

bool FileSystem::IsFileInUse(const std::string& path) {
  // A file another process holds open (a running program, its libraries, a
  // file the game reads) cannot be opened without sharing.
  // A running program's file is mapped as its image, which refuses writers.
  const std::wstring wide = windows::WidePath(path);
  for (const auto& [access, share] : {std::pair<DWORD, DWORD>{GENERIC_READ, 0},
                                      std::pair<DWORD, DWORD>{GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE |
                                                                                 FILE_SHARE_DELETE}}) {
    const HANDLE handle =
        CreateFileW(wide.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      CloseHandle(handle);
      continue;
    }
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

bool FileSystem::RenameFile(const std::string& from, const std::string& to) {
  if (FileFaults::Intercept(FileCall::Rename, to)) return false;
  const std::wstring source = windows::WidePath(from);
  const std::wstring target = windows::WidePath(to);
  constexpr DWORD kFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  if (MoveFileExW(source.c_str(), target.c_str(), kFlags)) return true;
  const DWORD code = GetLastError();
  const DWORD targetAttributes = GetFileAttributesW(target.c_str());
  const bool targetIsFile = targetAttributes != INVALID_FILE_ATTRIBUTES &&
                            (targetAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  if (!IsInUseError(code) || !targetIsFile) {
    errno = windows::ErrnoOf(code);
    return false;
  }
  // A running program or a library in use cannot be replaced, but it can be
  // renamed: the copy set aside is removed by a later run.
  std::wstring aside;
  bool setAside = false;
  for (int attempt = 0; attempt < 10 && !setAside; ++attempt) {
    aside = SetAsideName(to);
    setAside = MoveFileExW(target.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
    if (!setAside && GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (!setAside) {
    errno = EBUSY;
    return false;
  }
  if (MoveFileExW(source.c_str(), target.c_str(), kFlags)) {
    // Gone now when nothing holds it any more; otherwise a later run's clean-up.
    RemoveFile(windows::Narrow(aside));
    return true;
  }
  windows::SetErrnoFromLastError();
  const int reason = errno;
  MoveFileExW(aside.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
  errno = reason == EACCES ? EBUSY : reason;
  return false;
}

bool FileSystem::SetsAsideFilesInUse() { return true; }

bool FileSystem::SyncDirectory(const std::string& directory) {
  // MoveFileExW(MOVEFILE_WRITE_THROUGH) returns once the rename is on disk.
  return !FileFaults::Intercept(FileCall::SyncDirectory, directory);
}

bool FileSystem::RemoveFile(const std::string& path) {
  const std::wstring wide = windows::WidePath(path);
  if (DeleteFileW(wide.c_str())) return true;
  DWORD code = GetLastError();
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return true;
  // A read-only file cannot be deleted until it loses the attribute, as on
  // Linux a file goes whatever its own bits say.
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (code == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == FILE_ATTRIBUTE_READONLY &&
      SetFileAttributesW(wide.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
    if (DeleteFileW(wide.c_str())) return true;
    code = GetLastError();
    SetFileAttributesW(wide.c_str(), attributes);
  }
  errno = windows::ErrnoOf(code);
  return false;
}

bool FileSystem::PathExists(const std::string& path) { return AttributesOf(path) != INVALID_FILE_ATTRIBUTES; }

bool FileSystem::IsDirectory(const std::string& path) {
  const DWORD attributes = AttributesOf(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool FileSystem::SetMode(const std::string& path, std::uint32_t) {
  // No permission bits to give; the file must still be a regular one.
  File file;
  return file.Open(path, File::Access::Read) == File::OpenResult::Opened;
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
