/*
 * Owns one dlopen handle at a time; opening again closes the previous library, so symbols taken
 * from it must no longer be used.
 */
#include "os/SharedLibrary.h"

#include <dlfcn.h>

namespace updater {

SharedLibrary::~SharedLibrary() { Close(); }

bool SharedLibrary::Open(const std::string& path, std::string* error) {
  Close();
  // dlopen searches the system's library directories for a bare name; "./" ties it to the working
  // directory.
  const std::string located = path.find('/') == std::string::npos ? "./" + path : path;
  handle_ = dlopen(located.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr && error) {
    const char* message = dlerror();
    *error = message ? message : "cannot load " + path;
  }
  return handle_ != nullptr;
}

void* SharedLibrary::Symbol(const char* name) const {
  return handle_ == nullptr ? nullptr : dlsym(handle_, name);
}

void SharedLibrary::Close() {
  if (handle_ != nullptr) dlclose(handle_);
  handle_ = nullptr;
}

}  // namespace updater
