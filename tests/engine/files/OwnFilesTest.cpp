/*
 * Tests the two name rules that decide which files belong to the updater. IsLeftoverTemporary
 * judges a bare file name, plus whether it lies in the top directory, and accepts only temporaries
 * that may be deleted. IsUpdaterOwnFile judges a relative path and is wider: it also accepts
 * locks, the swarm's directory and partial downloads that are still wanted.
 */
#include "engine/files/OwnFiles.h"

#include <gtest/gtest.h>

namespace updater {

namespace {

// The name is the input itself and holds dots and dashes, which GoogleTest forbids in test names.
// The cases are therefore numbered, and the test prints the name on failure.
struct LeftoverCase {
  const char* name;
  bool topDirectory;
  bool leftover;
};

class LeftoverTemporaryTest : public ::testing::TestWithParam<LeftoverCase> {};

TEST_P(LeftoverTemporaryTest, OnlyOurExactTemporaryNamesAreLeftovers) {
  const LeftoverCase& c = GetParam();
  EXPECT_EQ(IsLeftoverTemporary(c.name, c.topDirectory), c.leftover) << c.name;
}

// The ending must be exactly six letters or digits: "Ab12C" is too short, "Ab12Cd7" too long, and
// "Ab12C!" has the right length but a wrong character. Something must also stand before ".dcw".
INSTANTIATE_TEST_SUITE_P(
    Names, LeftoverTemporaryTest,
    ::testing::Values(
        LeftoverCase{"a.bin.dcw.body-Ab12Cd", false, true}, LeftoverCase{"a.bin.unpack-Ab12Cd", false, true},
        // An old program set aside while it ran.
        LeftoverCase{"game.exe.replaced-x7k2m9", false, true}, LeftoverCase{"update.checkcache.tmp-0aZ9xy", true, true},
        LeftoverCase{"update.release.tmp-0aZ9xy", true, true},
        // A state file's temporary is ours only at the top.
        LeftoverCase{"update.release.tmp-0aZ9xy", false, false},
        // The partial download itself is continued, not removed.
        LeftoverCase{"a.bin.dcw", false, false}, LeftoverCase{"a.bin.dcw.delta", false, false},
        LeftoverCase{"a.bin.dcw.md5", false, false}, LeftoverCase{".dcw.body-Ab12Cd", false, false},
        LeftoverCase{"a.bin.dcw.body-Ab12C", false, false}, LeftoverCase{"a.bin.dcw.body-Ab12C!", false, false},
        LeftoverCase{"a.bin.dcw.body-Ab12Cd7", false, false}, LeftoverCase{"a.bin.unpack-", false, false},
        LeftoverCase{"update.log", true, false}, LeftoverCase{"game.tmp-Ab12Cd", true, false},
        LeftoverCase{"save.dat", true, false}));

// The lock counts only at the top, while download names count in any directory. Only the last part
// of the path is matched against them, so a directory called "a.dcw" does not claim the files in
// it.
TEST(OwnFilesTest, ListedPlacesOfOurOwnFiles) {
  EXPECT_TRUE(IsUpdaterOwnFile("update.lock"));
  EXPECT_TRUE(IsUpdaterOwnFile("maps/a.dat.dcw"));
  EXPECT_TRUE(IsUpdaterOwnFile("maps/a.dat.dcw.md5"));
  EXPECT_TRUE(IsUpdaterOwnFile("maps/a.dat.dcw.body-Ab12Cd"));
  EXPECT_FALSE(IsUpdaterOwnFile("maps/update.lock"));
  EXPECT_FALSE(IsUpdaterOwnFile("maps/a.dat"));
  EXPECT_FALSE(IsUpdaterOwnFile("a.dcw/b"));
}

// The directory's name must match as a whole first part of the path; a plain prefix test would
// also claim "update.swarmy".
TEST(OwnFilesTest, TheSwarmsDirectoryAndAllInItAreOurs) {
  EXPECT_TRUE(IsUpdaterOwnFile("update.swarm"));
  EXPECT_TRUE(IsUpdaterOwnFile("update.swarm/share.lock"));
  EXPECT_TRUE(IsUpdaterOwnFile("update.swarm/files/release/data/a.dat"));
  EXPECT_FALSE(IsUpdaterOwnFile("update.swarmy/a.dat"));
  EXPECT_FALSE(IsUpdaterOwnFile("maps/update.swarm/a.dat"));
}

}  // namespace

}  // namespace updater
