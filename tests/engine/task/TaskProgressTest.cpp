#include "engine/task/TaskProgress.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os/Clock.h"
#include "tests/support/ProgressRecorder.h"

namespace updater {

namespace {

using S = DownloadState;

// Advances by a fixed step at every reading.
class SteppingClock final : public Clock {
 public:
  explicit SteppingClock(std::uint32_t step) : step_(step) {}
  std::uint32_t TickCount() override {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uint32_t now = now_;
    now_ += step_;
    return now;
  }
  std::time_t Now() override { return 0; }

 private:
  std::mutex mutex_;
  std::uint32_t now_ = 0;
  std::uint32_t step_;
};

// A state is reported at once with the figures of that moment; figures alone
// once more than a second has passed, with the speed over it; what is stored
// without a report travels with the next one.
TEST(TaskProgressTest, StatesAtOnceFiguresOncePerInterval) {
  ProgressRecorder listener;
  SteppingClock clock(400);  // ms per reading
  TaskProgress progress;
  progress.SetListener(&listener);
  progress.SetClock(&clock);

  progress.SetSize(10'000);
  progress.BeginCounting();
  progress.SetState(S::Downloading);
  for (int chunk = 0; chunk < 3; ++chunk) progress.Count(1000);  // 400, 800, then 1200 ms
  progress.Store(S::Waiting);
  progress.Log("a line");

  EXPECT_EQ(listener.reports, (std::vector<TaskReport>{{S::Downloading, 10'000, 0, 0},
                                                       {S::Downloading, 10'000, 3000, 3000 * 1000 / 1200}}));
  EXPECT_EQ(listener.logs, std::vector<std::string>{"a line"});
  EXPECT_EQ(progress.Snapshot(), (TaskReport{S::Waiting, 10'000, 3000, 3000 * 1000 / 1200}));
}

// The delta update's fetching threads count at once: no byte is lost.
TEST(TaskProgressTest, CountsFromSeveralThreadsAddUp) {
  ProgressRecorder listener;
  TaskProgress progress;
  progress.SetListener(&listener);
  progress.BeginCounting();
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&progress] {
      for (int chunk = 0; chunk < 10'000; ++chunk) progress.Count(7);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(progress.bytesDone(), 4u * 10'000 * 7);
}

}  // namespace

}  // namespace updater
