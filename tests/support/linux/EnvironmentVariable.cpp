/*
 * Changes the environment of the running process through setenv and unsetenv, without reporting
 * their results.
 */
#include "tests/support/EnvironmentVariable.h"

#include <cstdlib>

namespace updater {

void SetEnvironmentValue(const char* name, const char* value, bool overwrite) { setenv(name, value, overwrite ? 1 : 0); }

void ClearEnvironmentValue(const char* name) { unsetenv(name); }

}  // namespace updater
