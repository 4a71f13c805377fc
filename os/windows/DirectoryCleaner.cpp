#include "os/DirectoryCleaner.h"

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "os/FileFaults.h"
#include "os/windows/SystemError.h"
#include "os/windows/WideText.h"

namespace updater {

namespace {

// A real directory: there, and no reparse point (a link or a junction).
bool IsRealDirectory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// Closes a search's handle on every path (INVALID_HANDLE_VALUE: none).
struct ListingCloser {
  void operator()(void* listing) const {
    if (listing != INVALID_HANDLE_VALUE) FindClose(listing);
  }
};

}  // namespace

std::size_t DirectoryCleaner::RemoveFiles(const std::string& base, const std::string& relative, const NameTest& wanted,
                                          std::vector<SystemError>* failures) {
  std::wstring directory = windows::WidePath(base);
  if (GetFileAttributesW(directory.c_str()) == INVALID_FILE_ATTRIBUTES) return 0;
  std::size_t begin = 0;
  while (begin < relative.size()) {
    std::size_t end = relative.find('/', begin);
    if (end == std::string::npos) end = relative.size();
    const std::string part = relative.substr(begin, end - begin);
    begin = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return 0;
    directory += L'\\';
    directory += windows::Wide(part);
    if (!IsRealDirectory(directory)) return 0;
  }

  WIN32_FIND_DATAW entry{};
  const std::unique_ptr<void, ListingCloser> listing(
      FindFirstFileExW((directory + L"\\*").c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0));
  if (listing.get() == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (failures != nullptr && code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND)
      failures->push_back(windows::ErrorOf(FileOperation::LookAt, windows::Narrow(directory), code));
    return 0;
  }
  // Names first, removals after.
  std::vector<std::wstring> doomed;
  do {
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    const bool link = (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    const bool folder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // A directory link is removed as the link itself, never entered.
    if (folder && !link) continue;
    if (!wanted(windows::Narrow(name))) continue;
    doomed.push_back(directory + L'\\' + name);
  } while (FindNextFileW(listing.get(), &entry));

  std::size_t removed = 0;
  for (const std::wstring& path : doomed) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    const bool folderLink = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const std::string narrow = windows::Narrow(path);
    if (std::optional<SystemError> fault = windows::InjectedFault(FileCall::Remove, FileOperation::Remove, narrow)) {
      if (failures != nullptr) failures->push_back(*fault);
      continue;
    }
    if (folderLink ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str())) {
      ++removed;
    } else if (const DWORD code = GetLastError(); failures != nullptr && code != ERROR_FILE_NOT_FOUND) {
      failures->push_back(windows::ErrorOf(FileOperation::Remove, narrow, code));
    }
  }
  return removed;
}

}  // namespace updater
