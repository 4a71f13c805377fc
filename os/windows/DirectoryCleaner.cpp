#include "os/DirectoryCleaner.h"

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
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

// The directory `relative` below `base`, every part a real directory; empty
// when a part is not.
std::wstring ReachBelow(const std::string& base, const std::string& relative) {
  std::wstring directory = windows::WidePath(base);
  if (GetFileAttributesW(directory.c_str()) == INVALID_FILE_ATTRIBUTES) return std::wstring();
  std::size_t begin = 0;
  while (begin < relative.size()) {
    std::size_t end = relative.find('/', begin);
    if (end == std::string::npos) end = relative.size();
    const std::string part = relative.substr(begin, end - begin);
    begin = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::wstring();
    directory += L'\\';
    directory += windows::Wide(part);
    if (!IsRealDirectory(directory)) return std::wstring();
  }
  return directory;
}

// Removes a file, a file link or a directory link (the link itself).
bool RemoveEntry(const std::wstring& path, bool folder) {
  return folder ? RemoveDirectoryW(path.c_str()) != 0 : DeleteFileW(path.c_str()) != 0;
}

// Empties `directory` of what `kept` does not accept, `prefix` being its
// path relative to the tree's top ("" or ending with "/"). True when it is
// left empty.
bool RemoveBelow(const std::wstring& directory, const std::string& prefix, int depth,
                 const DirectoryCleaner::PathTest& kept, std::size_t& removed) {
  WIN32_FIND_DATAW entry{};
  const std::unique_ptr<void, ListingCloser> listing(
      FindFirstFileExW((directory + L"\\*").c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0));
  if (listing.get() == INVALID_HANDLE_VALUE) return false;
  std::vector<std::pair<std::wstring, bool>> doomed;  // name, a directory link
  std::vector<std::wstring> directories;
  bool empty = true;
  do {
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    const bool link = (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    const bool folder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (folder && !link) {
      directories.push_back(name);
    } else if (!kept(prefix + windows::Narrow(name))) {
      doomed.emplace_back(name, folder);
    } else {
      empty = false;
    }
  } while (FindNextFileW(listing.get(), &entry));
  for (const auto& [name, folder] : doomed) {
    if (RemoveEntry(directory + L'\\' + name, folder)) {
      ++removed;
    } else {
      empty = false;
    }
  }
  for (const std::wstring& name : directories) {
    const std::wstring inner = directory + L'\\' + name;
    if (depth >= DirectoryCleaner::kMaxDepth || !IsRealDirectory(inner) ||
        !RemoveBelow(inner, prefix + windows::Narrow(name) + "/", depth + 1, kept, removed) ||
        !RemoveDirectoryW(inner.c_str())) {
      empty = false;
    }
  }
  return empty;
}

}  // namespace

std::size_t DirectoryCleaner::RemoveTree(const std::string& base, const std::string& relative, const PathTest& kept) {
  const std::wstring directory = ReachBelow(base, relative);
  if (directory.empty() || directory == windows::WidePath(base)) return 0;
  std::size_t removed = 0;
  if (RemoveBelow(directory, "", 1, kept, removed)) (void)RemoveDirectoryW(directory.c_str());
  return removed;
}

std::size_t DirectoryCleaner::RemoveFiles(const std::string& base, const std::string& relative, const NameTest& wanted,
                                          std::vector<SystemError>* failures) {
  const std::wstring directory = ReachBelow(base, relative);
  if (directory.empty()) return 0;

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
