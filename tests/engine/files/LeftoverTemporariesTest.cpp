#include "engine/files/LeftoverTemporaries.h"

#include <gtest/gtest.h>

#include <filesystem>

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
  WriteFile(client() / "maps/notes.unpack-later", "a player's file");
  fs::create_directories(client() / "maps/b.dat.unpack-Dir123");
  fs::create_directories(client() / "unlisted");
  WriteFile(client() / "unlisted/c.dat.unpack-Ab12Cd", "not beside a listed file");

  LeftoverTemporaries leftovers(PathText(client()));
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

}  // namespace

}  // namespace updater
