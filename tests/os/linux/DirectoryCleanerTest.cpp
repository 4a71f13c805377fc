/*
 * Builds a small tree and checks which entries DirectoryCleaner::RemoveFiles deletes and how many
 * it reports. The refused paths come first, since they must leave the files for the one call that
 * succeeds.
 */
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

}  // namespace

}  // namespace updater
