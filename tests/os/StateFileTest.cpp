/*
 * Checks how small state files are read and replaced on a real file system. Reading keeps a
 * missing file apart from one that is there but unusable, and gives a reason for the latter.
 * Writing goes through a temporary file that is renamed over the target, so the tests also list
 * the directory to see that nothing extra stays behind.
 */
#include "os/StateFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "os/ProgramLocation.h"
#include "tests/support/FileContents.h"
#include "tests/support/TemporaryDirectory.h"

namespace updater {

namespace {

namespace fs = std::filesystem;

// Directory iteration has no fixed order, so the names are sorted to compare with a literal list.
std::vector<std::string> Names(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(StateFileTest, ReadsAWholeRegularFileAndTellsMissingFromUnreadable) {
  TemporaryDirectory directory("state-file");
  WriteFile(directory.path() / "state", "12\n");
  std::string content, error;
  EXPECT_EQ(StateFile::Read(directory.File("state"), 64, &content, &error), StateFile::ReadResult::Read);
  EXPECT_EQ(content, "12\n");
  EXPECT_EQ(StateFile::Read(directory.File("missing"), 64, &content, &error), StateFile::ReadResult::Missing);

  // The file holds three bytes, "12" and a newline, one more than the limit of 2; it is refused
  // rather than cut short.
  EXPECT_EQ(StateFile::Read(directory.File("state"), 2, &content, &error), StateFile::ReadResult::Unreadable);
  EXPECT_EQ(error, "larger than 2 bytes");
  EXPECT_EQ(StateFile::Read(directory.path().string(), 64, &content, &error), StateFile::ReadResult::Unreadable);

  // The link leads to a file that was read without trouble above, so only its being a link can
  // cause the refusal.
  fs::create_symlink(directory.path() / "state", directory.path() / "link");
  EXPECT_EQ(StateFile::Read(directory.File("link"), 64, &content, &error), StateFile::ReadResult::Unreadable);
  EXPECT_EQ(error, "a symbolic link");

  // A FIFO is refused at once, never waited on.
  ASSERT_EQ(mkfifo(directory.File("fifo").c_str(), 0600), 0);
  EXPECT_EQ(StateFile::Read(directory.File("fifo"), 64, &content, &error), StateFile::ReadResult::Unreadable);
  EXPECT_EQ(error, "not a regular file");
}

TEST(StateFileTest, WritingReplacesTheFileAndALinkInItsPlaceWithoutFollowingIt) {
  TemporaryDirectory directory("state-file-write");
  std::string error;
  ASSERT_TRUE(StateFile::WriteAtomically(directory.File("state"), "1\n", &error)) << error;
  // The first write had no file to replace; this one does.
  ASSERT_TRUE(StateFile::WriteAtomically(directory.File("state"), "2\n", &error)) << error;
  EXPECT_EQ(ReadFile(directory.path() / "state"), "2\n");

  WriteFile(directory.path() / "target", "untouched");
  fs::create_symlink(directory.path() / "target", directory.path() / "linked");
  // A rename replaces the link itself, so its target keeps its text and the name becomes a regular
  // file.
  ASSERT_TRUE(StateFile::WriteAtomically(directory.File("linked"), "3\n", &error)) << error;
  EXPECT_EQ(ReadFile(directory.path() / "target"), "untouched");
  EXPECT_FALSE(fs::is_symlink(directory.path() / "linked"));
  EXPECT_EQ(ReadFile(directory.path() / "linked"), "3\n");
  // Exactly these three names: a leftover temporary would show up as a fourth.
  EXPECT_EQ(Names(directory.path()), (std::vector<std::string>{"linked", "state", "target"}));
}

TEST(StateFileTest, AFailedWriteLeavesTheOldFileAndNoTemporary) {
  TemporaryDirectory directory("state-file-fail");
  // A directory that is not empty cannot be replaced by a file, so the write fails only at the
  // rename, when the temporary already exists and has to be removed.
  fs::create_directories(directory.path() / "state" / "inside");
  std::string error;
  EXPECT_FALSE(StateFile::WriteAtomically(directory.File("state"), "1\n", &error));
  EXPECT_NE(error.find("cannot rename over"), std::string::npos) << error;
  EXPECT_EQ(Names(directory.path()), std::vector<std::string>{"state"});
  // Here the parent directory is missing, so the failure comes earlier, when the temporary is
  // created, and has its own message.
  EXPECT_FALSE(StateFile::WriteAtomically(directory.File("no-such-directory/state"), "1\n", &error));
  EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
}

TEST(ProgramLocationTest, IsTheDirectoryOfThisTestProgram) {
  const std::string directory = ProgramLocation::ExecutableDirectory();
  // With an empty answer the next check would look for a relative os_tests in the current
  // directory, so the test stops here.
  ASSERT_FALSE(directory.empty());
  EXPECT_TRUE(fs::exists(fs::path(directory) / "os_tests"));
}

}  // namespace

}  // namespace updater
