/*
 * Reads and changes permission bits with stat and chmod; a failed call is recorded as a test
 * failure, but the test goes on.
 */
#include "tests/support/FileMode.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace updater {

unsigned ModeOf(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  // The mask drops the file type: 0100755 becomes 0755.
  return status.st_mode & 07777;
}

unsigned SetMode(const std::filesystem::path& path, unsigned mode) {
  EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
  return ModeAsKept(mode);
}

unsigned ModeAsKept(unsigned mode) { return mode; }

}  // namespace updater
