#include "os/ProgramLocation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/SystemExpectations.h"

namespace updater {

namespace {

namespace fs = std::filesystem;

TEST(ProgramLocationTest, IsTheDirectoryOfThisTestProgram) {
  const std::string directory = ProgramLocation::ExecutableDirectory();
  ASSERT_FALSE(directory.empty());
  EXPECT_TRUE(fs::exists(fs::path(directory) / ProgramFileName("os_tests")));
}

}  // namespace

}  // namespace updater
