#include "os/SharedLibrary.h"

#include <dlfcn.h>

#include <cerrno>

namespace updater {

SharedLibrary::~SharedLibrary() { Close(); }

Status SharedLibrary::Open(const std::string& path) {
  Close();
  const std::string located = path.find('/') == std::string::npos ? "./" + path : path;
  errno = 0;
  handle_ = dlopen(located.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ != nullptr) return {};
  // The loader says why in words; the number is what the failed call left,
  // else ENOEXEC (not a library this system loads).
  const int number = errno != 0 ? errno : ENOEXEC;
  const char* message = dlerror();
  errno = number;
  return SystemError(FileOperation::Load, path, number, message ? message : "cannot load " + path);
}

void* SharedLibrary::Symbol(const char* name) const { return handle_ == nullptr ? nullptr : dlsym(handle_, name); }

void SharedLibrary::Close() {
  if (handle_ != nullptr) dlclose(handle_);
  handle_ = nullptr;
}

}  // namespace updater
