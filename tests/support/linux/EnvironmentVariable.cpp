/*
 * Sets and removes variables of the running process itself through setenv and unsetenv.
 */
#include "tests/support/EnvironmentVariable.h"

#include <cstdlib>
#include <ctime>

namespace updater {

void SetEnvironmentValue(const char* name, const char* value, bool overwrite) {
  setenv(name, value, overwrite ? 1 : 0);
}

void ClearEnvironmentValue(const char* name) { unsetenv(name); }

void SetTimeZone(const char* zone) {
  if (zone != nullptr)
    setenv("TZ", zone, 1);
  else
    unsetenv("TZ");
  // Without this, localtime_r may go on converting with the previous zone.
  tzset();
}

}  // namespace updater
