/*
 * Tests the cleaner that removes temporaries left by interrupted work in a client directory.
 * CleanBeside takes the path of a listed file, scans that file's directory and the client's top
 * directory, and returns how many files it removed. The same scan notes partial downloads and
 * deltas, which stay in place for SawOwnFilesOf to report and RemoveDownloadsOf to delete.
 * Removals that fail are collected until TakeFailures hands them over.
 */
#include "engine/files/LeftoverTemporaries.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "engine/files/PartialDownload.h"
#include "os/FileFaults.h"
#include "tests/engine/files/LeftoverTemporariesFixture.h"
#include "tests/support/FileContents.h"
#include "tests/support/TemporaryDirectory.h"

namespace updater {

namespace {

namespace fs = std::filesystem;

TEST_F(LeftoverTemporariesTest, RemovesOurTemporariesBesideListedFilesAndAtTheTopOnly) {
  WriteFile(client() / "maps/a.dat.dcw.body-Ab12Cd", "half a header removal");
  WriteFile(client() / "maps/a.dat.unpack-Xy34Zw", "half an expansion");
  WriteFile(client() / "maps/a.dat.replaced-k3m9x2", "an old file set aside while in use");
  WriteFile(client() / "update.release.tmp-Qq11Rr", "half a state file");
  WriteFile(client() / "maps/a.dat.dcw", "a partial download, continued later");
  WriteFile(client() / "maps/a.dat", "the old target");
  // The ending "later" has five characters where a temporary's has six, so the name does not
  // match.
  WriteFile(client() / "maps/notes.unpack-later", "a player's file");
  // The name fits a temporary exactly, but it is a directory, and only files are removed.
  fs::create_directories(client() / "maps/b.dat.unpack-Dir123");
  fs::create_directories(client() / "unlisted");
  // This name fits too. It survives because no file in unlisted/ is ever passed to CleanBeside.
  WriteFile(client() / "unlisted/c.dat.unpack-Ab12Cd", "not beside a listed file");

  LeftoverTemporaries leftovers(PathText(client()));
  // Three temporaries in maps/ and one at the top make 4.
  EXPECT_EQ(leftovers.CleanBeside(PathText(client() / "maps/a.dat")), 4u);
  EXPECT_EQ(leftovers.CleanBeside(PathText(client() / "maps/b.dat")), 0u);  // each directory once

  EXPECT_FALSE(fs::exists(client() / "maps/a.dat.dcw.body-Ab12Cd"));
  EXPECT_FALSE(fs::exists(client() / "maps/a.dat.unpack-Xy34Zw"));
  EXPECT_FALSE(fs::exists(client() / "maps/a.dat.replaced-k3m9x2"));
  EXPECT_FALSE(fs::exists(client() / "update.release.tmp-Qq11Rr"));
  EXPECT_TRUE(fs::exists(client() / "maps/a.dat.dcw"));
  EXPECT_TRUE(fs::exists(client() / "maps/a.dat"));
  EXPECT_TRUE(fs::exists(client() / "maps/notes.unpack-later"));
  EXPECT_TRUE(fs::is_directory(client() / "maps/b.dat.unpack-Dir123"));
  EXPECT_TRUE(fs::exists(client() / "unlisted/c.dat.unpack-Ab12Cd"));
}

// A temporary that cannot be removed is kept for the log, with its cause; the
// own files of targets (partial downloads, deltas) stay, noted, and go once
// their target is found current.
TEST_F(LeftoverTemporariesTest, AFailedRemovalIsKeptForTheLogAndTheOwnFilesOfTargetsAreNoted) {
  WriteFile(client() / "maps/a.dat.unpack-Xy34Zw", "half an expansion");
  WriteFile(client() / "maps/a.dat.dcw", "a partial download");
  WriteFile(client() / "maps/a.dat.dcw.md5", "its record");
  WriteFile(client() / "maps/b.dat.dcw.delta", "a delta being assembled");
  WriteFile(client() / "maps/c.dat", "a file with nothing beside it");

  LeftoverTemporaries leftovers(PathText(client()));
  // The failure is injected, so the case does not depend on file permissions or on the user
  // running the tests.
  FileFaults::FailNext(FileCall::Remove, EACCES, "a.dat.unpack-Xy34Zw");
  EXPECT_EQ(leftovers.CleanBeside(PathText(client() / "maps/a.dat")), 0u);
  // The fault has been used up, which proves that the cleaner did try to remove the file.
  EXPECT_FALSE(FileFaults::Pending());
  FileFaults::Reset();
  const std::vector<SystemError> failures = leftovers.TakeFailures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].operation(), FileOperation::Remove);
  // Only the end is compared, because the path starts with the temporary directory's own location.
  EXPECT_TRUE(failures[0].path().ends_with("a.dat.unpack-Xy34Zw")) << failures[0].path();
  EXPECT_EQ(failures[0].number(), EACCES);
  // Taking the failures empties the list, so each one is logged once.
  EXPECT_TRUE(leftovers.TakeFailures().empty());
  EXPECT_TRUE(fs::exists(client() / "maps/a.dat.unpack-Xy34Zw"));

  EXPECT_TRUE(leftovers.SawOwnFilesOf(PathText(client() / "maps/a.dat")));
  // b.dat was never passed to CleanBeside: the one scan of maps/ made for a.dat also noted the
  // delta of its neighbour.
  EXPECT_TRUE(leftovers.SawOwnFilesOf(PathText(client() / "maps/b.dat")));
  EXPECT_FALSE(leftovers.SawOwnFilesOf(PathText(client() / "maps/c.dat")));
  EXPECT_FALSE(leftovers.SawOwnFilesOf(PathText(client() / "a.dat")));  // another directory
  EXPECT_TRUE(RemoveDownloadsOf(PathText(client() / "maps/a.dat")));
  // Only a delta exists for b.dat, so a missing partial download or record does not count as a
  // failure.
  EXPECT_TRUE(RemoveDownloadsOf(PathText(client() / "maps/b.dat")));
  EXPECT_FALSE(fs::exists(client() / "maps/a.dat.dcw"));
  EXPECT_FALSE(fs::exists(client() / "maps/a.dat.dcw.md5"));
  EXPECT_FALSE(fs::exists(client() / "maps/b.dat.dcw.delta"));
  EXPECT_TRUE(fs::exists(client() / "maps/c.dat"));
}

}  // namespace

}  // namespace updater
