/*
 * Cuts the text of the /proc/self/exe link at its last slash.
 */
#include "os/ProgramLocation.h"

#include <unistd.h>

#include <climits>

namespace updater {

std::string ProgramLocation::ExecutableDirectory() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  // readlink truncates without an error, so a completely filled buffer counts as a failure.
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) return {};
  const std::string program(path, static_cast<std::size_t>(length));
  const std::size_t slash = program.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : program.substr(0, slash);
}

}  // namespace updater
