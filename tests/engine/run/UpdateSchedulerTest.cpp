#include "engine/run/UpdateScheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "os/WorkQueue.h"
#include "tests/support/DownloadOrders.h"

namespace updater {

namespace {

class RecordingFrontEnd : public SchedulerFrontEnd {
 public:
  void ListShown() override { ++listShown; }
  void ListChanged() override { ++listChanged; }
  void RowChanged(DownloadTask* task, const TaskReport& report) override {
    changedRows.push_back(task);
    rowReports.push_back(report);
  }
  void HandOff() override { ++handOffs; }
  void WriteLog(const Message& text) override { logLines.push_back(text.In(kDefaultLanguage)); }

  int listShown = 0;
  int listChanged = 0;
  int handOffs = 0;
  std::vector<DownloadTask*> changedRows;
  std::vector<TaskReport> rowReports;
  std::vector<std::string> logLines;
};

// Drives the scheduler the way worker threads would, with stand-in starts:
// a started task only changes its state; the test decides when it finishes.
class UpdateSchedulerTest : public ::testing::Test {
 protected:
  UpdateSchedulerTest() : scheduler(frontEnd, [this](std::function<void()> work) { queue.Post(std::move(work)); }) {
    scheduler.SetStartFunction([this](DownloadTask* task) {
      // DownloadTask::Start waits for the thread of the task's previous run:
      // starting a task whose end has not been reported could block the
      // front end's thread for as long as that run goes on.
      EXPECT_EQ(unreported.count(task), 0u) << task->name() << " started again before its end was reported";
      unreported.insert(task);
      task->progress().Store(DownloadState::Preparing);
      started.push_back(task);
    });
  }

  // Hands over `count` tasks named f0, f1, ... and ends the manifest task.
  void DeliverManifest(int count) {
    for (int i = 0; i < count; ++i) {
      auto task = std::make_unique<DownloadTask>(NamedOrder("f" + std::to_string(i)));
      scheduler.AddTask(std::move(task));
    }
    scheduler.ManifestEvent(DownloadState::DownloadEnded);
    scheduler.ManifestEvent(DownloadState::Completed);
    queue.RunPending();
  }

  void Finish(DownloadTask* task, DownloadState code) {
    task->progress().Store(code == DownloadState::Completed ? DownloadState::DownloadEnded : DownloadState::Error);
    Report(task, code);
  }
  // The task's thread reports its end with the state it has (the end is
  // applied on the front end's thread when the queue runs).
  void Report(DownloadTask* task, DownloadState code) {
    unreported.erase(task);
    scheduler.TaskFinished(task, code);
    queue.RunPending();
  }

  DownloadTask* Pending(std::size_t index) { return scheduler.pendingTasks().at(index); }

  WorkQueue queue;
  RecordingFrontEnd frontEnd;
  UpdateScheduler scheduler;
  std::vector<DownloadTask*> started;
  std::set<DownloadTask*> unreported;  // started, TaskFinished not yet made
};

TEST_F(UpdateSchedulerTest, RunsSixAtATimeInListOrder) {
  DeliverManifest(8);
  ASSERT_EQ(started.size(), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(started[i]->name(), "f" + std::to_string(i));
  EXPECT_EQ(scheduler.runningCount(), 6);
  EXPECT_EQ(frontEnd.listShown, 1);

  Finish(started[2], DownloadState::Completed);
  ASSERT_EQ(started.size(), 7u);
  EXPECT_EQ(started[6]->name(), "f6");
  EXPECT_EQ(scheduler.pendingTasks().size(), 7u);
  EXPECT_EQ(scheduler.completedCount(), 1u);
  EXPECT_EQ(scheduler.runningCount(), 6);
  EXPECT_EQ(frontEnd.handOffs, 0);
}

TEST_F(UpdateSchedulerTest, FailedRowStaysCompletedRowLeaves) {
  DeliverManifest(3);
  DownloadTask* failing = Pending(1);
  Finish(failing, DownloadState::Failed);
  Finish(Pending(0), DownloadState::Completed);
  ASSERT_EQ(scheduler.pendingTasks().size(), 2u);
  EXPECT_EQ(Pending(0), failing);
  EXPECT_EQ(frontEnd.handOffs, 0);
  Finish(Pending(1), DownloadState::Completed);
  // Only a failed row is left and nothing runs: the run hands over.
  EXPECT_EQ(frontEnd.handOffs, 1);
}

TEST_F(UpdateSchedulerTest, EmptyManifestHandsOffOnceEvenWhenTheGuardFiresToo) {
  DeliverManifest(0);
  EXPECT_EQ(frontEnd.listShown, 0);
  EXPECT_EQ(frontEnd.handOffs, 1);
  scheduler.ManifestTimedOut();
  EXPECT_EQ(frontEnd.handOffs, 1);
}

TEST_F(UpdateSchedulerTest, GuardHandsOffOnlyWhileTheManifestIsAwaited) {
  scheduler.BeginManifest();  // no address: the manifest task ends on its own
  scheduler.ManifestTimedOut();
  EXPECT_EQ(frontEnd.handOffs, 1);
  // The log says why the run went on without a manifest.
  EXPECT_EQ(frontEnd.logLines, std::vector<std::string>{"下载更新清单失败！原因：10 秒内没有收到更新清单。"});
  // The manifest task's own end arrives late and changes nothing.
  for (int i = 0; i < 50 && queue.RunOne(std::chrono::milliseconds(20)); ++i) {
  }
  EXPECT_EQ(frontEnd.handOffs, 1);
}

TEST_F(UpdateSchedulerTest, ManifestArrivalDisarmsTheGuard) {
  scheduler.AddTask(std::make_unique<DownloadTask>());
  scheduler.ManifestEvent(DownloadState::StartingDownload);  // ignored
  scheduler.ManifestEvent(DownloadState::DownloadEnded);
  queue.RunPending();
  scheduler.ManifestTimedOut();
  EXPECT_EQ(frontEnd.handOffs, 0);
  EXPECT_TRUE(started.empty());
  EXPECT_TRUE(frontEnd.logLines.empty());
}

TEST_F(UpdateSchedulerTest, RetryWhileSixRunWaitsAndCountsAsRunningOnceStarted) {
  DeliverManifest(7);
  DownloadTask* first = started[0];
  Finish(first, DownloadState::Failed);  // f6 starts in its place
  ASSERT_EQ(started.size(), 7u);
  EXPECT_TRUE(scheduler.Retry(first));
  EXPECT_EQ(first->progress().state(), DownloadState::Waiting);
  EXPECT_EQ(started.size(), 7u);

  Finish(started[1], DownloadState::Completed);
  ASSERT_EQ(started.size(), 8u);
  EXPECT_EQ(started[7], first);
  EXPECT_EQ(scheduler.runningCount(), 6);

  // Everything else finishes: the retried task alone keeps the run going.
  for (std::size_t i = 2; i < 7; ++i) Finish(started[i], DownloadState::Completed);
  EXPECT_EQ(scheduler.runningCount(), 1);
  EXPECT_EQ(frontEnd.handOffs, 0);
  Finish(first, DownloadState::Completed);
  EXPECT_EQ(frontEnd.handOffs, 1);
}

// Retried rows join the walk of the list from its start: two failed rows
// retried in reverse order while six run start in list order as slots free.
TEST_F(UpdateSchedulerTest, RetriedRowsStartInListOrderWhateverOrderTheyWereRetriedIn) {
  DeliverManifest(10);
  DownloadTask* f0 = started[0];
  DownloadTask* f1 = started[1];
  Finish(f0, DownloadState::Failed);
  Finish(f1, DownloadState::Failed);
  ASSERT_EQ(started.size(), 8u);  // f6 and f7 took their places
  ASSERT_EQ(scheduler.runningCount(), 6);
  EXPECT_TRUE(scheduler.Retry(f1));
  EXPECT_TRUE(scheduler.Retry(f0));
  EXPECT_EQ(started.size(), 8u);

  Finish(started[2], DownloadState::Completed);
  ASSERT_EQ(started.size(), 9u);
  EXPECT_EQ(started[8], f0);
  Finish(started[3], DownloadState::Completed);
  ASSERT_EQ(started.size(), 10u);
  EXPECT_EQ(started[9], f1);
  Finish(started[4], DownloadState::Completed);
  ASSERT_EQ(started.size(), 11u);
  EXPECT_EQ(started[10]->name(), "f8");
}

// The list is worked through once: a retried task far behind the next
// waiting one starts before it and is found again when it ends.
TEST_F(UpdateSchedulerTest, ARetriedTaskFarBackInALongListStartsFirstAndIsFoundWhenItEnds) {
  DeliverManifest(8'000);
  DownloadTask* first = started[0];
  for (std::size_t i = 0; i < 4'000; ++i) Finish(started[i], DownloadState::Failed);
  ASSERT_EQ(started.size(), 4'006u);
  EXPECT_EQ(started.back()->name(), "f4005");
  EXPECT_TRUE(scheduler.Retry(first));
  Finish(started[4'000], DownloadState::Completed);
  ASSERT_EQ(started.size(), 4'007u);
  EXPECT_EQ(started.back(), first);
  Finish(first, DownloadState::Completed);
  EXPECT_EQ(scheduler.completedCount(), 2u);
  EXPECT_EQ(started.back()->name(), "f4006");
  EXPECT_EQ(scheduler.runningCount(), 6);

  // Everything else fails: the run hands over once nothing runs.
  for (std::size_t i = 4'001; i < started.size(); ++i) {
    if (started[i]->progress().state() == DownloadState::Preparing) Finish(started[i], DownloadState::Failed);
  }
  EXPECT_EQ(scheduler.runningCount(), 0);
  EXPECT_EQ(started.size(), 8'001u);
  EXPECT_EQ(frontEnd.handOffs, 1);
}

TEST_F(UpdateSchedulerTest, RetryStartsAtOnceBelowSixAndOnlyForFailedTasks) {
  DeliverManifest(2);
  DownloadTask* task = started[0];
  EXPECT_FALSE(scheduler.Retry(task));  // still running
  Finish(task, DownloadState::Failed);
  EXPECT_TRUE(scheduler.Retry(task));
  EXPECT_EQ(started.size(), 3u);
  EXPECT_EQ(scheduler.runningCount(), 2);
  task->progress().Store(DownloadState::Cancelled);
  EXPECT_FALSE(scheduler.Retry(task));
}

// A task shows Error as soon as one address fails; its run goes on with the
// next address, or its TaskFinished is still queued for this thread. A retry
// then must not start it a second time (the start would wait for the running
// thread), must keep it counted once, and must not let the run hand off early.
struct RetryBeforeEndCase {
  const char* name;
  int files;                // 7: six run and one waits when the retry is asked
  DownloadState lastState;  // the state the old run ends in
  DownloadState code;       // what it reports
  bool restarted;           // the retry is carried out when the end arrives
};

void PrintTo(const RetryBeforeEndCase& c, std::ostream* out) { *out << c.name; }

class RetryBeforeEndTest : public UpdateSchedulerTest, public testing::WithParamInterface<RetryBeforeEndCase> {};

TEST_P(RetryBeforeEndTest, WaitsForTheEndAndKeepsTheCount) {
  const RetryBeforeEndCase& c = GetParam();
  DeliverManifest(c.files);
  DownloadTask* task = started[0];
  const int running = scheduler.runningCount();
  task->progress().Store(DownloadState::Error);  // an address failed; the run has not ended

  EXPECT_TRUE(scheduler.Retry(task));
  EXPECT_EQ(started.size(), static_cast<std::size_t>(running));  // nothing started now
  EXPECT_EQ(scheduler.runningCount(), running);
  EXPECT_TRUE(scheduler.Retry(task));  // asked twice: still one retry
  EXPECT_EQ(scheduler.runningCount(), running);

  task->progress().Store(c.lastState);
  Report(task, c.code);
  const std::size_t again = static_cast<std::size_t>(std::count(started.begin(), started.end(), task));
  EXPECT_EQ(again, c.restarted ? 2u : 1u);
  // The retried task is started in list order, before a seventh file that waits.
  EXPECT_EQ(scheduler.runningCount(), std::min(c.files, 6) - (c.restarted ? 0 : 1));

  // Everything else ends: the run hands off only once the retried task has
  // reported the end of its second run, and exactly once.
  for (std::size_t i = 1; i < started.size(); ++i) {
    if (started[i] != task && unreported.count(started[i]) != 0) Finish(started[i], DownloadState::Completed);
  }
  if (unreported.count(task) != 0) {
    EXPECT_EQ(frontEnd.handOffs, 0);
    EXPECT_EQ(scheduler.runningCount(), 1);
    Finish(task, DownloadState::Completed);
  }
  EXPECT_EQ(scheduler.runningCount(), 0);
  EXPECT_EQ(frontEnd.handOffs, 1);
  EXPECT_TRUE(unreported.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Retry, RetryBeforeEndTest,
    testing::Values(
        RetryBeforeEndCase{"EndsFailedThenStartsAgain", 2, DownloadState::Error, DownloadState::Failed, true},
        RetryBeforeEndCase{"EndsFailedWhileOneWaitsThenStartsFirstInListOrder", 7, DownloadState::Error,
                           DownloadState::Failed, true},
        RetryBeforeEndCase{"NextAddressCompletedItSoNoRetry", 2, DownloadState::DownloadEnded, DownloadState::Completed,
                           false},
        RetryBeforeEndCase{"CancelledMeanwhileSoNoRetry", 2, DownloadState::Cancelled, DownloadState::Failed, false}),
    [](const testing::TestParamInfo<RetryBeforeEndCase>& info) { return std::string(info.param.name); });

TEST_F(UpdateSchedulerTest, ASecondEndReportOfOneRunIsNotCountedTwice) {
  DeliverManifest(2);
  Finish(started[0], DownloadState::Failed);
  EXPECT_EQ(scheduler.runningCount(), 1);
  scheduler.TaskFinished(started[0], DownloadState::Failed);
  queue.RunPending();
  EXPECT_EQ(scheduler.runningCount(), 1);
  EXPECT_EQ(frontEnd.handOffs, 0);
  Finish(started[1], DownloadState::Completed);
  EXPECT_EQ(frontEnd.handOffs, 1);
}

TEST_F(UpdateSchedulerTest, ReportsAfterCancelAllAreIgnored) {
  DeliverManifest(2);
  scheduler.EndWithoutHandOff();
  Finish(started[0], DownloadState::Completed);
  Finish(started[1], DownloadState::Failed);
  EXPECT_EQ(scheduler.pendingTasks().size(), 2u);
  EXPECT_EQ(frontEnd.handOffs, 0);
}

TEST_F(UpdateSchedulerTest, UnknownTasksAndCodesAreIgnored) {
  DeliverManifest(1);
  DownloadTask stranger;
  scheduler.TaskFinished(&stranger, DownloadState::Completed);
  scheduler.TaskFinished(started[0], DownloadState::Error);
  queue.RunPending();
  EXPECT_EQ(scheduler.runningCount(), 1);
  EXPECT_EQ(scheduler.pendingTasks().size(), 1u);
}

// A task's thread moves on while its reports wait for the front end's
// thread: each report still reaches the row with the state and figures it
// was made with, in the order made.
TEST_F(UpdateSchedulerTest, EachRowReportCarriesTheStateItWasMadeWith) {
  DeliverManifest(1);
  DownloadTask* task = started[0];
  frontEnd.rowReports.clear();
  frontEnd.changedRows.clear();
  task->progress().SetSize(4000);
  task->progress().SetBytesDone(4000);
  for (DownloadState state : {DownloadState::DownloadEnded, DownloadState::Unpacking, DownloadState::Unpacked,
                              DownloadState::Registering, DownloadState::Registered}) {
    task->progress().SetState(state);
  }
  task->progress().SetSize(5000);  // after the reports: none of them carries it
  queue.RunPending();
  ASSERT_EQ(frontEnd.rowReports.size(), 5u);
  EXPECT_EQ(frontEnd.rowReports[0], (TaskReport{DownloadState::DownloadEnded, 4000, 4000, 0}));
  EXPECT_EQ(frontEnd.rowReports[1].state, DownloadState::Unpacking);
  EXPECT_EQ(frontEnd.rowReports[2].state, DownloadState::Unpacked);
  EXPECT_EQ(frontEnd.rowReports[3].state, DownloadState::Registering);
  EXPECT_EQ(frontEnd.rowReports[4], (TaskReport{DownloadState::Registered, 4000, 4000, 0}));
  EXPECT_EQ(frontEnd.changedRows, std::vector<DownloadTask*>(5, task));
}

TEST_F(UpdateSchedulerTest, LogLinesGoStraightToTheFrontEnd) {
  scheduler.Log("line");
  ASSERT_EQ(frontEnd.logLines.size(), 1u);  // not posted
  EXPECT_EQ(frontEnd.logLines[0], "line");
}

}  // namespace

}  // namespace updater
