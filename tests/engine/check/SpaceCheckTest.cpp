/*
 * Checks that sums of 64-bit byte counts stop at the largest value, so that an enormous need
 * cannot wrap round and look small. Both argument orders must agree.
 */
#include "engine/check/SpaceCheck.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace updater {

namespace {

constexpr std::uint64_t kLargest = UINT64_MAX;

TEST(SpaceCheckTest, SumsSaturateInsteadOfWrapping) {
  const struct {
    const char* name;
    std::uint64_t a;
    std::uint64_t b;
    std::uint64_t sum;
  } cases[] = {
      {"Small", 2, 3, 5},
      {"ExactlyTheLargest", kLargest - 1, 1, kLargest},
      {"TwoHalvesOfTheRange", std::uint64_t{1} << 63, std::uint64_t{1} << 63, kLargest},
      {"LargestPlusAnything", kLargest, 1, kLargest},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SaturatingSum(c.a, c.b), c.sum) << c.name;
    EXPECT_EQ(SaturatingSum(c.b, c.a), c.sum) << c.name;
  }
  // 2^63 + 2^63 is 2^64, which plain unsigned addition would turn into 0.
  EXPECT_EQ((SpaceNeed{std::uint64_t{1} << 63, std::uint64_t{1} << 63}.total()), kLargest);
}

}  // namespace

}  // namespace updater
