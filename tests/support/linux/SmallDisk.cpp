/*
 * Mounts a tmpfs of limited size on a subdirectory of a temporary directory, and keeps the
 * system's error text when the mount is refused.
 */
#include "tests/support/SmallDisk.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace updater {

SmallDisk::SmallDisk(std::size_t bytes) : mountPoint_(directory_.path() / "disk") {
  std::filesystem::create_directory(mountPoint_);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("tmpfs", mountPoint_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
    mounted_ = true;
  } else {
    reason_ = std::strerror(errno);
  }
}

SmallDisk::~SmallDisk() {
  // Runs before directory_ is destroyed, so the mount is detached before the tree around it is
  // removed.
  if (mounted_) ::umount2(mountPoint_.c_str(), MNT_DETACH);
}

}  // namespace updater
