/*
 * Reports the space open to ordinary users: f_bavail leaves out blocks reserved for root and
 * counts units of f_frsize bytes.
 */
#include "os/DiskSpace.h"

#include <sys/statvfs.h>

namespace updater {

std::optional<std::uint64_t> AvailableBytes(const std::string& path) {
  struct statvfs status {};
  if (::statvfs(path.c_str(), &status) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(status.f_bavail) * static_cast<std::uint64_t>(status.f_frsize);
}

}  // namespace updater
