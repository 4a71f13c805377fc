// Setting the test process's environment, seen by getenv and by libraries
// (SDL) alike on both systems: POSIX setenv, Windows _putenv_s (which updates
// the C runtime's copy and the process's own). Not thread-safe: call before
// starting threads that read the environment.
#pragma once

#include <optional>
#include <string>

namespace updater {

// Sets `name` to `value`; with `overwrite` false a value already set stays.
void SetEnvironmentValue(const char* name, const char* value, bool overwrite = true);
// Removes `name` from the environment.
void ClearEnvironmentValue(const char* name);
// The value of `name`; none when it is not set.
std::optional<std::string> EnvironmentValue(const char* name);

// Sets TZ to `zone` (nullptr: removes it) and has the C library read it
// again (tzset, on Windows _tzset), so that localtime follows it at once.
void SetTimeZone(const char* zone);

// `name` set to a value (or removed, with none) for the object's lifetime;
// the value it had before comes back on destruction. (Windows keeps no empty
// value: an empty one reads as removed there.)
class ScopedEnvironmentVariable {
 public:
  ScopedEnvironmentVariable(const char* name, const std::optional<std::string>& value);
  // Leaves `name` as it is, to be changed at will meanwhile.
  explicit ScopedEnvironmentVariable(const char* name);
  ~ScopedEnvironmentVariable();
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

  // The value `name` had before, if it had one.
  const std::optional<std::string>& previous() const { return previous_; }

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace updater
