// Setting the test process's environment, seen by getenv and by libraries
// (SDL) alike on both systems: POSIX setenv, Windows _putenv_s (which updates
// the C runtime's copy and the process's own). Not thread-safe: call before
// starting threads that read the environment.
#pragma once

namespace updater {

// Sets `name` to `value`; with `overwrite` false a value already set stays.
void SetEnvironmentValue(const char* name, const char* value, bool overwrite = true);
// Removes `name` from the environment.
void ClearEnvironmentValue(const char* name);

}  // namespace updater
