#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "os/ProgramLocation.h"
#include "tests/support/TemporaryDirectory.h"

namespace updater {

namespace {

namespace fs = std::filesystem;

// Each test runs in a directory of its own and goes back where it was.
class WorkingDirectoryTest : public testing::Test {
 protected:
  void TearDown() override { fs::current_path(previous_); }

  fs::path previous_ = fs::current_path();
  TemporaryDirectory temporary_{"location-test"};
};

TEST_F(WorkingDirectoryTest, TheWorkingDirectoryIsTheCurrentOneWithItsLinksResolved) {
  fs::create_directory(temporary_.path() / "real");
  fs::create_directory_symlink(temporary_.path() / "real", temporary_.path() / "link");
  fs::current_path(temporary_.path() / "link");
  EXPECT_EQ(ProgramLocation::WorkingDirectory(), fs::canonical(temporary_.path() / "real").string());
}

TEST_F(WorkingDirectoryTest, AWorkingDirectoryLongerThanAPathBufferIsReadWhole) {
  fs::current_path(temporary_.path());
  std::string expected = fs::canonical(temporary_.path()).string();
  const std::string part(200, 'd');
  int depth = 0;
  for (; expected.size() <= 2 * 4096; ++depth) {
    fs::create_directory(part);
    fs::current_path(part);
    expected += "/" + part;
  }
  EXPECT_EQ(ProgramLocation::WorkingDirectory(), expected);
  // Taken down level by level: a path this long is beyond the path calls.
  for (; depth > 0; --depth) {
    fs::current_path("..");
    fs::remove(part);
  }
}

TEST_F(WorkingDirectoryTest, ARemovedWorkingDirectoryIsNone) {
  fs::create_directory(temporary_.path() / "gone");
  fs::current_path(temporary_.path() / "gone");
  fs::remove(temporary_.path() / "gone");
  EXPECT_EQ(ProgramLocation::WorkingDirectory(), "");
}

}  // namespace

}  // namespace updater
