/*
 * Reports the executable's directory and the current directory as UTF-8 paths with forward
 * slashes, or an empty string on failure.
 */
#include "os/ProgramLocation.h"

#include <windows.h>

#include "os/windows/WideText.h"

namespace updater {

std::string ProgramLocation::ExecutableDirectory() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    // A path that does not fit returns the full buffer size, so only a smaller length proves it
    // whole.
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);  // cut short: ask again with room
  }
  const std::string program = windows::NarrowPath(path);
  const std::size_t slash = program.rfind('/');
  if (slash == std::string::npos) return {};
  // "C:/updater.exe" lies in "C:/", not in "C:" (that drive's current directory).
  return slash == 2 && program[1] == ':' ? program.substr(0, 3) : program.substr(0, slash);
}

std::string ProgramLocation::WorkingDirectory() {
  const DWORD size = GetCurrentDirectoryW(0, nullptr);
  if (size == 0) return {};
  std::wstring path(size, L'\0');
  const DWORD length = GetCurrentDirectoryW(size, path.data());
  // `size` counts the terminator but a successful `length` does not; `length >= size` means the
  // directory's path grew between the calls.
  if (length == 0 || length >= size) return {};
  path.resize(length);
  return windows::NarrowPath(path);
}

}  // namespace updater
