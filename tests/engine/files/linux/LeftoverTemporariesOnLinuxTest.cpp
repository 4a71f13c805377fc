// The leftover cleaner's case that only Linux can run: symbolic links, which
// Windows makes only with a privilege tests do not have.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/files/LeftoverTemporaries.h"
#include "tests/engine/files/LeftoverTemporariesFixture.h"
#include "tests/support/FileContents.h"

namespace updater {

namespace {

namespace fs = std::filesystem;

TEST_F(LeftoverTemporariesTest, NeverFollowsASymbolicLinkOutOfTheClientDirectory) {
  // A directory link: what lies behind it is not the client's.
  WriteFile(outside() / "x.dat.unpack-Ab12Cd", "someone else's file");
  fs::create_directory_symlink(outside(), client() / "linked");
  // A link named like a temporary: the link goes, its target stays.
  WriteFile(outside() / "precious", "keep me");
  fs::create_symlink(outside() / "precious", client() / "maps/a.dat.unpack-Ln0000");

  LeftoverTemporaries leftovers(PathText(client()));
  EXPECT_EQ(leftovers.CleanBeside(PathText(client() / "linked/x.dat")), 0u);
  EXPECT_EQ(leftovers.CleanBeside(PathText(client() / "maps/a.dat")), 1u);
  EXPECT_TRUE(fs::exists(outside() / "x.dat.unpack-Ab12Cd"));
  EXPECT_FALSE(fs::is_symlink(client() / "maps/a.dat.unpack-Ln0000"));
  EXPECT_EQ(ReadFile(outside() / "precious"), "keep me");
}

}  // namespace

}  // namespace updater
