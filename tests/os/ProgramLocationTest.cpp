/*
 * Checks that ProgramLocation::ExecutableDirectory gives the directory holding the running test
 * binary, which must therefore keep the name os_tests, with .exe added on Windows.
 */
#include "os/ProgramLocation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace updater {

namespace {

namespace fs = std::filesystem;

TEST(ProgramLocationTest, IsTheDirectoryOfThisTestProgram) {
  const std::string directory = ProgramLocation::ExecutableDirectory();
  ASSERT_FALSE(directory.empty());
#ifdef _WIN32
  EXPECT_TRUE(fs::exists(fs::path(directory) / "os_tests.exe"));
#else
  EXPECT_TRUE(fs::exists(fs::path(directory) / "os_tests"));
#endif
}

}  // namespace

}  // namespace updater
