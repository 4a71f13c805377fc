// A shared library loaded at run time (dlopen), unloaded when the object goes.
#pragma once

#include <string>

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
  // searched for in the system's library directories. False, with the
  // loader's message in `error` when given, when it cannot be loaded. A
  // library loaded before is unloaded first.
  bool Open(const std::string& path, std::string* error = nullptr);

  // The address of the exported symbol `name`, or null when there is none or
  // nothing is loaded.
  void* Symbol(const char* name) const;

  // Unloads the library, if one is loaded.
  void Close();

 private:
  void* handle_ = nullptr;
};

}  // namespace updater
