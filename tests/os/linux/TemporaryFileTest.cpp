/*
 * Checks how a file is replaced through a temporary beside it, by WriteFileAtomically in one call
 * and by TemporaryFile in steps. Those steps have an order: Create or Adopt first, then writing
 * through file(), then Commit to take the target's place. Without a Commit the temporary is
 * removed when its object goes. Most tests list the whole directory with Names afterwards, so a
 * leftover fails them even when the target itself is right.
 */
#include "os/TemporaryFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/FileContents.h"
#include "tests/support/TemporaryDirectory.h"

namespace updater {

namespace {

namespace fs = std::filesystem;

// The order of a directory iterator is unspecified, so the names are sorted to be comparable with
// a fixed list. Links appear under their own names.
std::vector<std::string> Names(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WriteFileAtomicallyTest, WritingReplacesTheFileAndALinkInItsPlaceWithoutFollowingIt) {
  TemporaryDirectory directory("state-file-write");
  std::string error;
  ASSERT_TRUE(WriteFileAtomically(directory.File("state"), "1\n", &error)) << error;
  ASSERT_TRUE(WriteFileAtomically(directory.File("state"), "2\n", &error)) << error;
  EXPECT_EQ(ReadFile(directory.path() / "state"), "2\n");

  WriteFile(directory.path() / "target", "untouched");
  fs::create_symlink(directory.path() / "target", directory.path() / "linked");
  // The rename replaces the name "linked" itself. Had the link been followed, "target" would now
  // read "3\n" and the link would still be there.
  ASSERT_TRUE(WriteFileAtomically(directory.File("linked"), "3\n", &error)) << error;
  EXPECT_EQ(ReadFile(directory.path() / "target"), "untouched");
  EXPECT_FALSE(fs::is_symlink(directory.path() / "linked"));
  EXPECT_EQ(ReadFile(directory.path() / "linked"), "3\n");
  EXPECT_EQ(Names(directory.path()), (std::vector<std::string>{"linked", "state", "target"}));
}

TEST(WriteFileAtomicallyTest, AFailedWriteLeavesTheOldFileAndNoTemporary) {
  TemporaryDirectory directory("state-file-fail");
  // A file cannot be renamed over a directory, whatever the user's rights. The write therefore
  // fails at its last step, when the temporary already exists and has to be cleaned up.
  fs::create_directories(directory.path() / "state" / "inside");
  std::string error;
  EXPECT_FALSE(WriteFileAtomically(directory.File("state"), "1\n", &error));
  EXPECT_NE(error.find("cannot rename over"), std::string::npos) << error;
  EXPECT_EQ(Names(directory.path()), std::vector<std::string>{"state"});
  // Here the failure comes at the first step, since the temporary would belong in a directory that
  // does not exist.
  EXPECT_FALSE(WriteFileAtomically(directory.File("no-such-directory/state"), "1\n", &error));
  EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
}

TEST(WriteFileAtomicallyTest, TheNewFileHasModeSixFourFourWhateverTheUmaskAndTheOldMode) {
  TemporaryDirectory directory("state-file-mode");
  WriteFile(directory.path() / "state", "old", true);
  std::string error;
  ASSERT_TRUE(WriteFileAtomically(directory.File("state"), "new", &error)) << error;
  // The comparison covers all permission bits and must give exactly rw-r--r--, so a bit carried
  // over from the old file would fail it.
  EXPECT_EQ(fs::status(directory.path() / "state").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

// A temporary that is never committed leaves nothing behind; one that is
// committed takes the target's place with the mode asked for.
TEST(TemporaryFileTest, CommitPutsTheFileInPlaceAndAnythingElseRemovesIt) {
  TemporaryDirectory directory("temporary-file");
  WriteFile(directory.path() / "target", "old");
  {
    // Lives only in this block: its destructor, with no Commit before it, is what has to remove
    // the half-written file.
    TemporaryFile abandoned;
    ASSERT_TRUE(abandoned.Create(directory.File("target"), ".unpack-"));
    // With a start of 0, rfind tries that one position, so this is a test for a prefix. The
    // temporary's path is the target's path plus ".unpack-" and a further part, which keeps both
    // in the same directory.
    EXPECT_EQ(abandoned.path().rfind(directory.File("target.unpack-"), 0), 0u) << abandoned.path();
    ASSERT_TRUE(abandoned.file().Write("half", 4));
  }
  EXPECT_EQ(Names(directory.path()), std::vector<std::string>{"target"});
  EXPECT_EQ(ReadFile(directory.path() / "target"), "old");

  TemporaryFile replacement;
  ASSERT_TRUE(replacement.Create(directory.File("target"), ".unpack-"));
  ASSERT_TRUE(replacement.file().Write("new", 3));
  std::string error;
  ASSERT_TRUE(replacement.Commit(0750, &error)) << error;
  // The file now goes by the target's name. A Discard that still removed it would delete the new
  // content, which the next checks would show.
  replacement.Discard();  // committed: nothing to remove
  EXPECT_EQ(Names(directory.path()), std::vector<std::string>{"target"});
  EXPECT_EQ(ReadFile(directory.path() / "target"), "new");
  EXPECT_EQ(fs::status(directory.path() / "target").permissions(),
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

TEST(TemporaryFileTest, AnAdoptedFileReplacesTheTargetOrIsRemoved) {
  TemporaryDirectory directory("temporary-adopt");
  WriteFile(directory.path() / "target", "old");
  WriteFile(directory.path() / "download", "new");
  {
    // Adopting hands over an existing file: when the object goes without a Commit, "download" is
    // removed although the object did not create it.
    TemporaryFile download;
    ASSERT_TRUE(download.Adopt(directory.File("download"), directory.File("target")));
  }
  EXPECT_EQ(Names(directory.path()), std::vector<std::string>{"target"});

  // Has to be written again because the abandoned adoption above removed it.
  WriteFile(directory.path() / "download", "new");
  TemporaryFile download;
  ASSERT_TRUE(download.Adopt(directory.File("download"), directory.File("target")));
  ASSERT_TRUE(download.Commit(0644));
  EXPECT_EQ(Names(directory.path()), std::vector<std::string>{"target"});
  EXPECT_EQ(ReadFile(directory.path() / "target"), "new");

  std::string error;
  fs::create_symlink(directory.path() / "target", directory.path() / "link");
  // The same object is used again after its Commit. A refused Adopt must leave the target alone,
  // which the last check confirms, even though the link here points to that very file.
  EXPECT_FALSE(download.Adopt(directory.File("link"), directory.File("target"), &error));
  EXPECT_FALSE(download.Adopt(directory.File("missing"), directory.File("target"), &error));
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
  EXPECT_EQ(ReadFile(directory.path() / "target"), "new");
}

}  // namespace

}  // namespace updater
