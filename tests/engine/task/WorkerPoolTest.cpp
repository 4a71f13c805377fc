#include "engine/task/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace updater {

namespace {

// Work that takes longer for early indices, so that later ones finish first.
void UnevenWork(std::size_t index, std::size_t count) {
  std::this_thread::sleep_for(std::chrono::microseconds(index % 7 == 0 ? 200 * (count - index) / count : 0));
}

class WorkerPoolTest : public ::testing::TestWithParam<unsigned> {};

TEST_P(WorkerPoolTest, EveryIndexRunsOnceAndIsDeliveredInOrder) {
  WorkerPool pool(GetParam());
  constexpr std::size_t kCount = 500;
  std::vector<std::atomic<int>> runs(kCount);
  std::vector<std::size_t> delivered;
  std::set<unsigned> workers;
  std::mutex mutex;
  pool.Run(
      kCount,
      [&](std::size_t index, unsigned worker) {
        UnevenWork(index, kCount);
        ++runs[index];
        std::lock_guard lock(mutex);
        workers.insert(worker);
      },
      [&](std::size_t index) {
        // Everything up to here has run.
        for (std::size_t i = 0; i <= index; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
        delivered.push_back(index);
        return true;
      });
  ASSERT_EQ(delivered.size(), kCount);
  for (std::size_t i = 0; i < kCount; ++i) {
    EXPECT_EQ(delivered[i], i);
    EXPECT_EQ(runs[i].load(), 1);
  }
  for (unsigned worker : workers) EXPECT_LT(worker, pool.threads());
}

INSTANTIATE_TEST_SUITE_P(Threads, WorkerPoolTest, ::testing::Values(1u, 2u, 4u, 8u));

TEST(WorkerPoolStopTest, ARefusedDeliveryStartsNoFurtherWork) {
  WorkerPool pool(3);
  constexpr std::size_t kCount = 10000;
  std::atomic<std::size_t> ran{0};
  std::size_t delivered = 0;
  pool.Run(
      kCount,
      [&](std::size_t, unsigned) {
        // A millisecond: Windows sleeps no shorter, so shorter work there
        // could all end before the first delivery.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++ran;
      },
      [&](std::size_t index) {
        ++delivered;
        return index < 9;
      });
  EXPECT_EQ(delivered, 10u);
  // At most what the workers had claimed when the caller said stop.
  EXPECT_LT(ran.load(), kCount);
}

TEST(WorkerPoolStopTest, SizedToTheMachineWithinTheCap) {
  WorkerPool pool;
  EXPECT_GE(pool.threads(), 1u);
  EXPECT_LE(pool.threads(), WorkerPool::kMaxThreads);
  std::size_t delivered = 0;
  pool.Run(
      0, [](std::size_t, unsigned) {}, [&](std::size_t) { return ++delivered, true; });
  EXPECT_EQ(delivered, 0u);
}

}  // namespace

}  // namespace updater
