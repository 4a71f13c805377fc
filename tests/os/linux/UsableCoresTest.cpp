/*
 * Checks that the core count follows the affinity mask, first as the test finds it, then with the
 * mask narrowed to one processor.
 */
#include "os/UsableCores.h"

#include <gtest/gtest.h>
#include <sched.h>

#include "tests/support/linux/OneProcessor.h"

namespace updater {
namespace {

TEST(UsableCoresTest, CountsTheAffinityMaskNotTheMachine) {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
  EXPECT_EQ(UsableCores(), static_cast<unsigned>(CPU_COUNT(&mask)));
  OnOneProcessor([] { EXPECT_EQ(UsableCores(), 1u); });
}

}  // namespace
}  // namespace updater
