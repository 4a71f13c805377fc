// The leftover cleaner's fixture, for its portable tests
// (LeftoverTemporariesTest.cpp) and those only Linux can run
// (linux/LeftoverTemporariesOnLinuxTest.cpp): a client directory with maps/
// in it, and a directory outside it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/TemporaryDirectory.h"

namespace updater {

class LeftoverTemporariesTest : public ::testing::Test {
 protected:
  std::filesystem::path client() const { return directory.path() / "client"; }
  std::filesystem::path outside() const { return directory.path() / "outside"; }
  void SetUp() override {
    std::filesystem::create_directories(client() / "maps");
    std::filesystem::create_directories(outside());
  }
  TemporaryDirectory directory{"leftovers"};
};

}  // namespace updater
