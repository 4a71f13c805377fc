/*
 * Changes the C runtime's environment with _putenv_s, which always overwrites, so keeping an
 * existing value takes a lookup first.
 */
#include "tests/support/EnvironmentVariable.h"

#include <cstdlib>
#include <ctime>

namespace updater {

void SetEnvironmentValue(const char* name, const char* value, bool overwrite) {
  if (!overwrite && std::getenv(name) != nullptr) return;
  _putenv_s(name, value);
}

// An empty value removes the variable.
void ClearEnvironmentValue(const char* name) { _putenv_s(name, ""); }

void SetTimeZone(const char* zone) {
  _putenv_s("TZ", zone != nullptr ? zone : "");
  // Makes the runtime's time functions take up the changed TZ.
  _tzset();
}

}  // namespace updater
