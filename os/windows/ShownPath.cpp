/*
 * Gives a copy of a path with each forward slash made a backslash.
 */
#include "os/ShownPath.h"

#include <algorithm>

namespace updater {

std::string ShownPath(std::string_view path) {
  std::string shown(path);
  std::replace(shown.begin(), shown.end(), '/', '\\');
  return shown;
}

}  // namespace updater
