#include <gtest/gtest.h>

#include "engine/task/WorkerPool.h"
#include "tests/support/linux/OneProcessor.h"

namespace updater {
namespace {

// Under `taskset -c N` a pool sized to the machine has one thread, not one
// per processor of the machine: threads beyond the cores only take turns.
TEST(WorkerPoolAffinityTest, APoolSizedToTheMachineTakesTheAffinityMask) {
  OnOneProcessor([] { EXPECT_EQ(WorkerPool().threads(), 1u); });
}

}  // namespace
}  // namespace updater
