// The rules of one update run, shared by every front end (the update window,
// the console): which tasks run, in what order, how many at once, when the run
// hands over to the client, and how worker reports reach the front end.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/fetch/DownloadSink.h"
#include "engine/fetch/DownloadTask.h"
#include "engine/manifest/ManifestSink.h"
#include "engine/manifest/ManifestTask.h"
#include "engine/run/RunSettings.h"
#include "engine/run/TaskList.h"
#include "net/TransferService.h"

namespace updater {

// What a front end does when the scheduler decides. Every call but WriteLog is
// made on the front end's thread, from work it posted.
class SchedulerFrontEnd {
 public:
  // The manifest task has ended and there are tasks to show: show the list.
  virtual void ListShown() = 0;
  // Rows were removed or finished: lay the list out again.
  virtual void ListChanged() = 0;
  // One task's state or progress changed: repaint its row. `report` is what
  // the task reported, in the order reported; the task itself may show a
  // later state already.
  virtual void RowChanged(DownloadTask* task, const TaskReport& report) = 0;
  // No download runs and none waits (or the manifest did not come in time):
  // hand over to the client. Called at most once per scheduler.
  virtual void HandOff() = 0;
  // A line for the update log. Called on ANY thread, directly.
  virtual void WriteLog(const Message& text) = 0;
  // How far the local check is. Ignored unless overridden.
  virtual void CheckProgressed(const CheckFigures& figures) { (void)figures; }

 protected:
  ~SchedulerFrontEnd() = default;
};

// Threads: the sink operations are called on worker threads; each is posted,
// through the front end's post function, to the front end's thread and applied
// there one at a time in the order made. All other operations are called on
// the front end's thread. Once the hand-off or EndWithoutHandOff has begun,
// later reports are ignored.
//
// Settings: the run's settings are given at construction and kept; the
// manifest task and every download task handed over get theirs from them.
//
// Ownership: the scheduler owns the manifest task and every task handed over.
// Its destructor abandons the manifest fetch, cancels every running download
// and waits for all their threads; the transfer time-outs keep that short.
class UpdateScheduler final : public DownloadSink, public ManifestSink {
 public:
  static constexpr int kMaxRunning = 6;

  // `post` runs a piece of work on the front end's thread, later, in the order
  // posted; it must be callable from any thread and outlive the scheduler.
  using PostFunction = std::function<void(std::function<void()>)>;
  // How a task is started; a test stands in for it. Default: task->Start().
  using StartFunction = std::function<void(DownloadTask*)>;

  UpdateScheduler(SchedulerFrontEnd& frontEnd, PostFunction post, RunSettings settings = {});
  ~UpdateScheduler();

  // How long a front end waits for the manifest before it hands over to the
  // client without it.
  static constexpr std::chrono::milliseconds kManifestGuard{10000};

  // Hands the settings' addresses, check and keys to the manifest task and
  // starts it. The front end arms its own guard of kManifestGuard and calls
  // ManifestTimedOut when it fires.
  void BeginManifest();
  // The guard fired after `waited`: when the manifest has not arrived yet,
  // logs "下载更新清单失败！" with its cause ("10 秒内没有收到更新清单") and
  // hands off.
  void ManifestTimedOut(std::chrono::milliseconds waited = kManifestGuard);

  // Starts waiting tasks in list order while fewer than kMaxRunning run:
  // retried ones (all listed before the first never started) by their place
  // in the list, whatever order they were retried in, then the list from
  // where the last call stopped. When none runs afterwards, hands off. The
  // work per task started does not depend on the list's length.
  void StartWaitingTasks();
  // A failed task (state Error) starts again, or waits when kMaxRunning run.
  // False (nothing done) for a task in any other state or not handed over
  // to this scheduler. A task shows Error before its run has ended (a failed
  // address is followed by the next one, and its TaskFinished may still be
  // on its way to this thread): such a task is not started a second time
  // now, which would have to wait for its thread. The retry is remembered
  // instead and carried out when that end arrives, if the run ended failed
  // (not completed, not cancelled). The task stays counted as running
  // throughout, so the hand-off waits for it.
  bool Retry(DownloadTask* task);
  // Asks a task to stop at its next chunk.
  void CancelTask(DownloadTask* task);
  // Cancel-all: ends the run without hand-off; later reports are ignored.
  void EndWithoutHandOff();

  bool ended() const { return ended_; }
  // The rows: every task handed over that has not completed, in list order
  // (a completed one leaves them, and the rows after it move up). A task
  // that failed stays. Finding a row takes time logarithmic in the list's
  // length (TaskList).
  const TaskList& pendingTasks() const { return tasks_; }
  std::size_t completedCount() const { return tasks_.completedCount(); }
  int runningCount() const { return runningCount_; }
  bool waitingForManifest() const { return waitingForManifest_; }
  // The room the run needed and the room there was, when the fetches did not
  // fit on the client's file system (no task was handed over). Read at the
  // hand-off.
  struct SpaceShortageFigures {
    std::uint64_t neededBytes = 0;
    std::uint64_t availableBytes = 0;
  };
  const std::optional<SpaceShortageFigures>& spaceShortage() const { return spaceShortage_; }
  const RunSettings& settings() const { return settings_; }

  void SetStartFunction(StartFunction start) { start_ = std::move(start); }

  // ManifestSink and DownloadSink: any thread.
  void AddTask(std::unique_ptr<DownloadTask> task) override;
  void ManifestEvent(DownloadState code) override;
  void TaskChanged(DownloadTask* task, const TaskReport& report) override;
  void TaskFinished(DownloadTask* task, DownloadState code) override;
  void Log(Message text) override;
  void CheckProgress(const CheckFigures& figures) override;
  void SpaceShortage(std::uint64_t neededBytes, std::uint64_t availableBytes) override;

 private:
  // Runs `work` on the front end's thread unless the scheduler is gone or ended.
  void PostReport(std::function<void()> work);
  void ApplyAddTask(std::unique_ptr<DownloadTask> task);
  void ApplyManifestEvent(DownloadState code);
  void ApplyTaskFinished(DownloadTask* task, DownloadState code);
  void StartTask(DownloadTask* task, std::size_t position);
  void BeginHandOff();

  SchedulerFrontEnd& frontEnd_;
  PostFunction post_;
  StartFunction start_;
  const RunSettings settings_;
  // Cleared by the destructor; posted work that finds it cleared does nothing.
  std::shared_ptr<bool> alive_;
  // Connections, TLS sessions and the CA store of every transfer of the run;
  // declared before the tasks, so it outlives them.
  TransferService transferService_;

  // Every task handed over, completed ones included; each ends where it was
  // listed, so finishing one costs the same however long the list.
  TaskList tasks_;
  // The tasks at positions before this one have been started (or passed
  // over) once; later ones have never run.
  std::size_t nextWaiting_ = 0;
  // The positions of tasks a Retry set back to Waiting while kMaxRunning
  // ran, in list order.
  std::set<std::size_t> retried_;
  int runningCount_ = 0;
  // Tasks started whose TaskFinished has not been applied yet (runningCount_
  // is their number), with their positions, and those of them with a retry
  // waiting for that end.
  std::map<DownloadTask*, std::size_t> running_;
  std::set<DownloadTask*> retryAtEnd_;
  bool waitingForManifest_ = false;
  bool ended_ = false;
  std::optional<SpaceShortageFigures> spaceShortage_;
  ManifestTask manifestTask_;
};

}  // namespace updater
