#include "os/DirectoryCleaner.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/FileContents.h"
#include "tests/support/TemporaryDirectory.h"

namespace updater {

namespace {

namespace fs = std::filesystem;

TEST(DirectoryCleanerTest, RemovesMatchingFilesAndLinksButNoDirectoriesAndNeverClimbsThroughLinks) {
  TemporaryDirectory directory("directory-cleaner");
  const fs::path base = directory.path() / "base";
  WriteFile(base / "a/b/gone.tmp", "x");
  WriteFile(base / "a/b/kept.txt", "x");
  fs::create_directories(base / "a/b/dir.tmp");
  WriteFile(directory.path() / "target.txt", "keep");
  fs::create_symlink(directory.path() / "target.txt", base / "a/b/link.tmp");
  // This link makes jump/b another way to a/b, so a cleaner that followed it would find the same
  // matching files.
  fs::create_directory_symlink(base / "a", base / "jump");

  const auto wanted = [](std::string_view name) { return name.ends_with(".tmp"); };
  EXPECT_EQ(DirectoryCleaner::RemoveFiles(base.string(), "jump/b", wanted), 0u);
  EXPECT_EQ(DirectoryCleaner::RemoveFiles(base.string(), "a/../a/b", wanted), 0u);  // ".." is refused
  EXPECT_EQ(DirectoryCleaner::RemoveFiles(base.string(), "missing", wanted), 0u);
  EXPECT_TRUE(fs::exists(base / "a/b/gone.tmp"));

  // A "." component and a trailing slash are accepted. The 2 are gone.tmp and link.tmp; dir.tmp
  // matches by name but is a directory, and kept.txt does not match.
  EXPECT_EQ(DirectoryCleaner::RemoveFiles(base.string(), "a/./b/", wanted), 2u);
  EXPECT_FALSE(fs::exists(base / "a/b/gone.tmp"));
  EXPECT_FALSE(fs::is_symlink(base / "a/b/link.tmp"));
  EXPECT_TRUE(fs::exists(base / "a/b/kept.txt"));
  EXPECT_TRUE(fs::is_directory(base / "a/b/dir.tmp"));
  EXPECT_EQ(ReadFile(directory.path() / "target.txt"), "keep");
}

TEST(DirectoryCleanerTest, ATreeLosesWhatIsNotKeptAndItsEmptiedDirectoriesButNeverClimbsThroughLinks) {
  TemporaryDirectory directory("directory-cleaner");
  const fs::path base = directory.path() / "base";
  WriteFile(base / "tree/a/kept.dat", "x");
  WriteFile(base / "tree/a/gone.dat", "x");
  WriteFile(base / "tree/b/c/gone.dat", "x");
  WriteFile(directory.path() / "outside/victim.dat", "keep");
  fs::create_directory_symlink(directory.path() / "outside", base / "tree/jump");
  fs::create_symlink(directory.path() / "outside/victim.dat", base / "tree/a/link.dat");
  fs::create_directory_symlink(directory.path() / "outside", base / "linked");

  const auto kept = [](std::string_view path) { return path == "a/kept.dat"; };
  EXPECT_EQ(DirectoryCleaner::RemoveTree(base.string(), "linked", kept), 0u);
  EXPECT_EQ(DirectoryCleaner::RemoveTree(base.string(), "tree/../tree", kept), 0u);
  EXPECT_EQ(DirectoryCleaner::RemoveTree(base.string(), "tree", kept), 4u);
  EXPECT_TRUE(fs::exists(base / "tree/a/kept.dat"));
  EXPECT_FALSE(fs::exists(base / "tree/a/gone.dat"));
  EXPECT_FALSE(fs::exists(base / "tree/b"));
  EXPECT_FALSE(fs::is_symlink(base / "tree/jump"));
  EXPECT_FALSE(fs::is_symlink(base / "tree/a/link.dat"));
  EXPECT_EQ(ReadFile(directory.path() / "outside/victim.dat"), "keep");

  // Nothing kept: the top goes too.
  EXPECT_EQ(DirectoryCleaner::RemoveTree(base.string(), "tree", [](std::string_view) { return false; }), 1u);
  EXPECT_FALSE(fs::exists(base / "tree"));
  EXPECT_TRUE(fs::exists(base));
}

}  // namespace

}  // namespace updater
