#include "tests/support/EnvironmentVariable.h"

#include <cstdlib>

namespace updater {

void SetEnvironmentValue(const char* name, const char* value, bool overwrite) {
  if (!overwrite && std::getenv(name) != nullptr) return;
  _putenv_s(name, value);
}

// An empty value removes the variable.
void ClearEnvironmentValue(const char* name) { _putenv_s(name, ""); }

}  // namespace updater
