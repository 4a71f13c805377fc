/*
 * Returns the first non-empty locale variable, in the order POSIX ranks them for messages.
 */
#include "os/SystemLanguage.h"

#include <cstdlib>

namespace updater {

std::string SystemLanguage::Tag() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

}  // namespace updater
