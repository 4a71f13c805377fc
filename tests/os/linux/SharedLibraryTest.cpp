#include "os/SharedLibrary.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace updater {

namespace {

TEST(SharedLibraryTest, LoadsALibraryAndFindsOnlyItsExports) {
  SharedLibrary library;
  const Status opened = library.Open("/lib/x86_64-linux-gnu/libz.so.1");
  ASSERT_TRUE(opened) << opened.error().Describe();
  EXPECT_NE(library.Symbol("zlibVersion"), nullptr);
  EXPECT_EQ(library.Symbol("DllRegisterServer"), nullptr);
  library.Close();
  EXPECT_EQ(library.Symbol("zlibVersion"), nullptr);
}

TEST(SharedLibraryTest, FailsWithTheLoadersMessage) {
  SharedLibrary library;
  const Status missing = library.Open("/no/such/library.so");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().operation(), FileOperation::Load);
  EXPECT_FALSE(missing.error().reason().empty());
  // A bare name is looked for in the current directory only, never in the
  // system's library directories.
  ASSERT_FALSE(std::filesystem::exists("libz.so.1"));
  EXPECT_FALSE(library.Open("libz.so.1"));
  EXPECT_FALSE(library.Open("/etc/hostname"));  // not a library
}

}  // namespace

}  // namespace updater
