#include "os/SharedLibrary.h"

#include <windows.h>

#include "os/windows/SystemError.h"
#include "os/windows/WideText.h"

namespace updater {

SharedLibrary::~SharedLibrary() { Close(); }

Status SharedLibrary::Open(const std::string& path) {
  Close();
  // A bare name is taken from the current directory, never searched for; the
  // library's own dependencies are looked for beside it first.
  const bool bare = path.find_first_of("/\\") == std::string::npos;
  const std::wstring located = windows::WidePath(bare ? "./" + path : path);
  const DWORD flags = bare ? 0 : LOAD_WITH_ALTERED_SEARCH_PATH;
  HMODULE module = LoadLibraryExW(located.c_str(), nullptr, flags);
  if (module == nullptr) return windows::LastError(FileOperation::Load, path);
  handle_ = reinterpret_cast<void*>(module);
  return {};
}

void* SharedLibrary::Symbol(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

void SharedLibrary::Close() {
  if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
  handle_ = nullptr;
}

}  // namespace updater
