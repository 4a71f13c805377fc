// A shared library loaded at run time (dlopen), unloaded when the object goes.
#pragma once

#include <string>

#include "os/SystemError.h"

namespace updater {

// One object per load; not copyable. Use it on one thread at a time.
class SharedLibrary {
 public:
  SharedLibrary() = default;
  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // Loads the library at `path` (resolving all symbols now, keeping them
  // local). A path without "/" is taken from the current directory, never
  // searched for in the system's library directories. A failure (Load, with
  // the loader's message as its reason) when it cannot be loaded. A library
  // loaded before is unloaded first.
  [[nodiscard]] Status Open(const std::string& path);

  // The address of the exported symbol `name`, or null when there is none or
  // nothing is loaded.
  void* Symbol(const char* name) const;

  // Unloads the library, if one is loaded.
  void Close();

 private:
  void* handle_ = nullptr;
};

}  // namespace updater
