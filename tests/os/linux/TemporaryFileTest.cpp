/*
 * Drives file replacement against a real temporary directory, through the one-call atomic write
 * and through the object that holds a temporary until it is committed. A temporary comes from
 * Create, beside its target, or from Adopt, which takes over an existing file. Commit moves it
 * onto the target with the mode given; going out of scope uncommitted removes it. The tests
 * compare directory listings as well as contents, so a stray temporary shows up whatever its name.
 */
#include "os/TemporaryFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/FileContents.h"
#include "tests/support/TemporaryDirectory.h"

namespace updater {

namespace {

namespace fs = std::filesystem;

// Sorted because directory_iterator gives entries in no set order, and the callers compare the
// whole list.
std::vector<std::string> Names(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WriteFileAtomicallyTest, WritingReplacesTheFileAndALinkInItsPlaceWithoutFollowingIt) {
  TemporaryDirectory directory("state-file-write");
  ASSERT_TRUE(WriteFileAtomically(directory.File("state"), "1\n"));
  ASSERT_TRUE(WriteFileAtomically(directory.File("state"), "2\n"));
  EXPECT_EQ(ReadFile(directory.path() / "state"), "2\n");

  // Had the write followed the link, "target" would now hold "3\n" and "linked" would still be a
  // link.
  WriteFile(directory.path() / "target", "untouched");
  fs::create_symlink(directory.path() / "target", directory.path() / "linked");
  ASSERT_TRUE(WriteFileAtomically(directory.File("linked"), "3\n"));
  EXPECT_EQ(ReadFile(directory.path() / "target"), "untouched");
  EXPECT_FALSE(fs::is_symlink(directory.path() / "linked"));
  EXPECT_EQ(ReadFile(directory.path() / "linked"), "3\n");
  EXPECT_EQ(Names(directory.path()), (std::vector<std::string>{"linked", "state", "target"}));
}

TEST(WriteFileAtomicallyTest, AFailedWriteLeavesTheOldFileAndNoTemporary) {
  TemporaryDirectory directory("state-file-fail");
  // A rename cannot put a file over a directory, so the failure comes at the last step, when a
  // temporary already exists and has to be cleaned up. The error names the target, not the
  // temporary.
  fs::create_directories(directory.path() / "state" / "inside");
  const Status overDirectory = WriteFileAtomically(directory.File("state"), "1\n");
  ASSERT_FALSE(overDirectory);
  EXPECT_EQ(overDirectory.error().operation(), FileOperation::Rename);
  EXPECT_EQ(overDirectory.error().path(), directory.File("state"));
  EXPECT_EQ(Names(directory.path()), std::vector<std::string>{"state"});
  // With no parent directory the temporary itself cannot be created, so this fails at Open and
  // never reaches the rename.
  const Status noDirectory = WriteFileAtomically(directory.File("no-such-directory/state"), "1\n");
  ASSERT_FALSE(noDirectory);
  EXPECT_EQ(noDirectory.error().operation(), FileOperation::Open);
  EXPECT_EQ(noDirectory.error().number(), ENOENT);
  EXPECT_EQ(noDirectory.error().reason(), std::strerror(ENOENT));
}

TEST(WriteFileAtomicallyTest, TheNewFileHasModeSixFourFourWhateverTheUmaskAndTheOldMode) {
  TemporaryDirectory directory("state-file-mode");
  WriteFile(directory.path() / "state", "old", true);
  ASSERT_TRUE(WriteFileAtomically(directory.File("state"), "new"));
  // 0644 is read and write for the owner, read for group and others; comparing for equality also
  // rejects a leftover execute bit.
  EXPECT_EQ(fs::status(directory.path() / "state").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

// A temporary that is never committed leaves nothing behind; one that is
// committed takes the target's place with the mode asked for.
TEST(TemporaryFileTest, CommitPutsTheFileInPlaceAndAnythingElseRemovesIt) {
  TemporaryDirectory directory("temporary-file");
  WriteFile(directory.path() / "target", "old");
  {
    TemporaryFile abandoned;
    ASSERT_TRUE(abandoned.Create(directory.File("target"), ".unpack-"));
    // rfind from position 0 can match only at the start, so this is a prefix test: the temporary
    // sits in the target's own directory, where a rename stays on one file system.
    EXPECT_EQ(abandoned.path().rfind(directory.File("target.unpack-"), 0), 0u) << abandoned.path();
    ASSERT_TRUE(abandoned.file().Write("half", 4));
  }
  EXPECT_EQ(Names(directory.path()), std::vector<std::string>{"target"});
  EXPECT_EQ(ReadFile(directory.path() / "target"), "old");

  TemporaryFile replacement;
  ASSERT_TRUE(replacement.Create(directory.File("target"), ".unpack-"));
  ASSERT_TRUE(replacement.file().Write("new", 3));
  ASSERT_TRUE(replacement.Commit(0750));
  replacement.Discard();  // committed: nothing to remove
  EXPECT_EQ(Names(directory.path()), std::vector<std::string>{"target"});
  EXPECT_EQ(ReadFile(directory.path() / "target"), "new");
  // 0750 gives the owner 7 (all), the group 5 (read and execute) and others 0 (nothing).
  EXPECT_EQ(fs::status(directory.path() / "target").permissions(),
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

TEST(TemporaryFileTest, AnAdoptedFileReplacesTheTargetOrIsRemoved) {
  TemporaryDirectory directory("temporary-adopt");
  WriteFile(directory.path() / "target", "old");
  WriteFile(directory.path() / "download", "new");
  {
    // Adopting takes ownership: the download goes at the end of this block although the object did
    // not create it.
    TemporaryFile download;
    ASSERT_TRUE(download.Adopt(directory.File("download"), directory.File("target")));
  }
  EXPECT_EQ(Names(directory.path()), std::vector<std::string>{"target"});

  WriteFile(directory.path() / "download", "new");
  TemporaryFile download;
  ASSERT_TRUE(download.Adopt(directory.File("download"), directory.File("target")));
  ASSERT_TRUE(download.Commit(0644));
  EXPECT_EQ(Names(directory.path()), std::vector<std::string>{"target"});
  EXPECT_EQ(ReadFile(directory.path() / "target"), "new");

  // The link leads to a regular file and is still refused. A missing source is reported under its
  // own path, not the target's.
  fs::create_symlink(directory.path() / "target", directory.path() / "link");
  EXPECT_FALSE(download.Adopt(directory.File("link"), directory.File("target")));
  const Status missing = download.Adopt(directory.File("missing"), directory.File("target"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().operation(), FileOperation::Open);
  EXPECT_EQ(missing.error().path(), directory.File("missing"));
  EXPECT_EQ(ReadFile(directory.path() / "target"), "new");
}

}  // namespace

}  // namespace updater
