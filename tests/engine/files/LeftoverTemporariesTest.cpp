/*
 * Builds a real directory tree, runs LeftoverTemporaries over it and checks both the count
 * CleanBeside returns and what remains on disk. The fixture keeps a client directory and a sibling
 * outside it, so a deletion that strays through a link shows up. A test must create its files
 * before the first CleanBeside call, since that call does the deleting.
 */
#include "engine/files/LeftoverTemporaries.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/FileContents.h"
#include "tests/support/TemporaryDirectory.h"

namespace updater {

namespace {

namespace fs = std::filesystem;

class LeftoverTemporariesTest : public ::testing::Test {
 protected:
  fs::path client() const { return directory.path() / "client"; }
  fs::path outside() const { return directory.path() / "outside"; }
  void SetUp() override {
    fs::create_directories(client() / "maps");
    fs::create_directories(outside());
  }
  TemporaryDirectory directory{"leftovers"};
};

TEST_F(LeftoverTemporariesTest, RemovesOurTemporariesBesideListedFilesAndAtTheTopOnly) {
  WriteFile(client() / "maps/a.dat.dcw.body-Ab12Cd", "half a header removal");
  WriteFile(client() / "maps/a.dat.unpack-Xy34Zw", "half an expansion");
  WriteFile(client() / "maps/a.dat.replaced-k3m9x2", "an old file set aside while in use");
  WriteFile(client() / "update.release.tmp-Qq11Rr", "half a state file");
  WriteFile(client() / "maps/a.dat.dcw", "a partial download, continued later");
  WriteFile(client() / "maps/a.dat", "the old target");
  // The ending "later" has five characters where the temporaries above carry six, so the name does
  // not match although it contains ".unpack-".
  WriteFile(client() / "maps/notes.unpack-later", "a player's file");
  // "Dir123" is a valid six-character ending, so only being a directory keeps this entry from
  // removal.
  fs::create_directories(client() / "maps/b.dat.unpack-Dir123");
  fs::create_directories(client() / "unlisted");
  WriteFile(client() / "unlisted/c.dat.unpack-Ab12Cd", "not beside a listed file");

  LeftoverTemporaries leftovers(PathText(client()));
  // Four means the three matching files in maps plus update.release.tmp-Qq11Rr at the top, which
  // goes although the path passed lies in maps.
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

TEST_F(LeftoverTemporariesTest, NeverFollowsASymbolicLinkOutOfTheClientDirectory) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links: Windows makes them only with a privilege tests do not have";
#endif
  // A directory link: what lies behind it is not the client's.
  WriteFile(outside() / "x.dat.unpack-Ab12Cd", "someone else's file");
  fs::create_directory_symlink(outside(), client() / "linked");
  // A link named like a temporary: the link goes, its target stays.
  WriteFile(outside() / "precious", "keep me");
  fs::create_symlink(outside() / "precious", client() / "maps/a.dat.unpack-Ln0000");

  LeftoverTemporaries leftovers(PathText(client()));
  // The file behind the link has a matching name, so a count of 0 shows that the link was not
  // entered.
  EXPECT_EQ(leftovers.CleanBeside(PathText(client() / "linked/x.dat")), 0u);
  EXPECT_EQ(leftovers.CleanBeside(PathText(client() / "maps/a.dat")), 1u);
  EXPECT_TRUE(fs::exists(outside() / "x.dat.unpack-Ab12Cd"));
  // is_symlink looks at the link itself; exists would follow it to its target and could not tell a
  // removed link from a dangling one.
  EXPECT_FALSE(fs::is_symlink(client() / "maps/a.dat.unpack-Ln0000"));
  EXPECT_EQ(ReadFile(outside() / "precious"), "keep me");
}

}  // namespace

}  // namespace updater
