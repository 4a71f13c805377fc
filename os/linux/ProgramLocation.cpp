/*
 * Finds the running program's directory through procfs and the working directory through getcwd;
 * an empty string reports failure.
 */
#include "os/ProgramLocation.h"

#include <unistd.h>

#include <cerrno>
#include <climits>

namespace updater {

std::string ProgramLocation::ExecutableDirectory() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  // readlink cuts a long path silently, so a result that fills the buffer counts as failure.
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) return {};
  const std::string program(path, static_cast<std::size_t>(length));
  const std::size_t slash = program.rfind('/');
  if (slash == std::string::npos) return {};
  // "/updater" gives "/", "/opt/updater" gives "/opt".
  return slash == 0 ? std::string("/") : program.substr(0, slash);
}

std::string ProgramLocation::WorkingDirectory() {
  std::string path(PATH_MAX, '\0');
  for (;;) {
    if (getcwd(path.data(), path.size()) != nullptr) {
      path.resize(path.find('\0'));
      return path;
    }
    // A path longer than PATH_MAX is possible: getcwd then asks for room.
    if (errno != ERANGE) return {};
    path.resize(path.size() * 2);
  }
}

}  // namespace updater
