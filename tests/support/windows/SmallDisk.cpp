#include "tests/support/SmallDisk.h"

namespace updater {

// A small volume on Windows is a virtual disk attached and formatted with
// administrator rights, which tests do not have (and wine cannot attach one):
// the tests that need a full disk skip.
SmallDisk::SmallDisk(std::size_t) : mountPoint_(directory_.path() / "disk") {
  reason_ = "Windows mounts no small volume without administrator rights (a virtual disk)";
}

SmallDisk::~SmallDisk() = default;

}  // namespace updater
