// A run of many successful small downloads through the scheduler
// (UpdateScheduler): the list handed over by the manifest task, six tasks at
// a time started in list order, each ending at once as completed, its row
// leaving the list, until the hand-off. No network: a stand-in start ends
// each task as soon as it starts, so what is timed is the scheduler's own
// work, which should grow in step with the number of tasks.
// Run: build/bench/bench_scheduler [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "engine/run/UpdateScheduler.h"

// GCC 12 at -O3 (Release) sees an overlap that cannot happen in the memcpy of
// "f" + std::to_string(i) below, which -Werror would turn into a failed build.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

using namespace updater;

namespace {

// A front end that shows nothing and notes the hand-off.
class QuietFrontEnd final : public SchedulerFrontEnd {
 public:
  void ListShown() override {}
  void ListChanged() override {}
  void RowChanged(DownloadTask*, const TaskReport&) override {}
  void HandOff() override { handedOff = true; }
  void WriteLog(const Message&) override {}

  bool handedOff = false;
};

void SuccessfulSmallTasks(benchmark::State& state) {
  const std::size_t count = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    QuietFrontEnd frontEnd;
    // The front end's thread is this one: posted work waits in a queue that
    // the loop below works through.
    std::deque<std::function<void()>> posted;
    auto scheduler = std::make_unique<UpdateScheduler>(
        frontEnd, [&posted](std::function<void()> work) { posted.push_back(std::move(work)); });
    scheduler->SetStartFunction([&scheduler](DownloadTask* task) {
      task->progress().Store(DownloadState::DownloadEnded);
      scheduler->TaskFinished(task, DownloadState::Completed);
    });
    for (std::size_t i = 0; i < count; ++i) {
      DownloadOrder order;
      order.name = "f" + std::to_string(i);
      order.listedSize = 1000;
      auto task = std::make_unique<DownloadTask>(std::move(order));
      scheduler->AddTask(std::move(task));
    }
    scheduler->ManifestEvent(DownloadState::DownloadEnded);
    scheduler->ManifestEvent(DownloadState::Completed);
    while (!posted.empty()) {
      std::function<void()> work = std::move(posted.front());
      posted.pop_front();
      work();
    }
    if (!frontEnd.handedOff || scheduler->completedCount() != count) {
      state.SkipWithError("the run did not complete every task");
      return;
    }
    state.PauseTiming();
    scheduler.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
  state.SetComplexityN(static_cast<std::int64_t>(count));
}

}  // namespace

BENCHMARK(SuccessfulSmallTasks)
    ->Arg(10'000)
    ->Arg(20'000)
    ->Arg(50'000)
    ->Arg(100'000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
