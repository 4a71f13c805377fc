// A small file system of its own for a test: a tmpfs of a given size mounted
// on a fresh directory (Linux), to see what the updater does when the disk is full.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "tests/support/TemporaryDirectory.h"

namespace updater {

// Mounting needs the right to mount (root in CI); on Windows there is none.
// When it is not allowed, mounted() is false and reason() says why: the test
// skips with it.
// Unmounted (lazily, so open files do not stop it) on destruction.
class SmallDisk {
 public:
  explicit SmallDisk(std::size_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& reason() const { return reason_; }
  const std::filesystem::path& path() const { return mountPoint_; }

 private:
  TemporaryDirectory directory_{"small-disk"};
  std::filesystem::path mountPoint_;
  bool mounted_ = false;
  std::string reason_;
};

// Skips the current test when `disk` could not be mounted.
#define SKIP_UNLESS_MOUNTED(disk)                                                                        \
  do {                                                                                                   \
    if (!(disk).mounted()) GTEST_SKIP() << "cannot mount a small file system here: " << (disk).reason(); \
  } while (0)

}  // namespace updater
