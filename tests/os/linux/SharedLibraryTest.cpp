#include "os/SharedLibrary.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace updater {

namespace {

TEST(SharedLibraryTest, LoadsALibraryAndFindsOnlyItsExports) {
  SharedLibrary library;
  std::string error;
  ASSERT_TRUE(library.Open("/lib/x86_64-linux-gnu/libz.so.1", &error)) << error;
  EXPECT_NE(library.Symbol("zlibVersion"), nullptr);
  EXPECT_EQ(library.Symbol("DllRegisterServer"), nullptr);
  library.Close();
  EXPECT_EQ(library.Symbol("zlibVersion"), nullptr);
}

TEST(SharedLibraryTest, FailsWithTheLoadersMessage) {
  SharedLibrary library;
  std::string error;
  EXPECT_FALSE(library.Open("/no/such/library.so", &error));
  EXPECT_FALSE(error.empty());
  // A bare name is looked for in the current directory only, never in the
  // system's library directories.
  ASSERT_FALSE(std::filesystem::exists("libz.so.1"));
  EXPECT_FALSE(library.Open("libz.so.1", &error));
  EXPECT_FALSE(library.Open("/etc/hostname", &error));  // not a library
}

}  // namespace

}  // namespace updater
