// The rules of one update run, shared by every front end (the update window,
// the console): which tasks run, in what order, how many at once, when the run
// hands over to the client, and how worker reports reach the front end.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/DownloadSink.h"
#include "engine/DownloadTask.h"
#include "engine/ManifestSink.h"
#include "engine/ManifestTask.h"
#include "net/TransferService.h"

// What a front end does when the scheduler decides. Every call but WriteLog is
// made on the front end's thread, from work it posted.
class SchedulerFrontEnd {
 public:
  // The manifest task has ended and there are tasks to show: show the list.
  virtual void ListShown() = 0;
  // Rows were removed or finished: lay the list out again.
  virtual void ListChanged() = 0;
  // One task's state or progress changed: repaint its row.
  virtual void RowChanged(DownloadTask* task) = 0;
  // No download runs and none waits (or the manifest did not come in time):
  // hand over to the client. Called at most once per scheduler.
  virtual void HandOff() = 0;
  // A line for the update log. Called on ANY thread, directly.
  virtual void WriteLog(const std::string& text) = 0;

 protected:
  ~SchedulerFrontEnd() = default;
};

// Threads: the sink operations are called on worker threads; each is posted,
// through the front end's post function, to the front end's thread and applied
// there one at a time in the order made. All other operations are called on
// the front end's thread. Once the hand-off or EndWithoutHandOff has begun,
// later reports are ignored.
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

  UpdateScheduler(SchedulerFrontEnd& frontEnd, PostFunction post);
  ~UpdateScheduler();

  // Hands the addresses to the manifest task and starts it. The front end arms
  // its own 10-second guard and calls ManifestTimedOut when it fires.
  void BeginManifest(const std::vector<std::string>& urls);
  // The guard fired: hands off when the manifest has not arrived yet.
  void ManifestTimedOut();

  // Starts waiting tasks in list order while fewer than kMaxRunning run; when
  // none runs afterwards, hands off.
  void StartWaitingTasks();
  // A failed task (state Error) starts again, or waits when kMaxRunning run.
  // False (nothing done) for a task in any other state.
  bool Retry(DownloadTask* task);
  // Asks a task to stop at its next chunk.
  void CancelTask(DownloadTask* task);
  // Cancel-all: ends the run without hand-off; later reports are ignored.
  void EndWithoutHandOff();

  bool ended() const { return ended_; }
  const std::vector<std::unique_ptr<DownloadTask>>& pendingTasks() const { return pendingTasks_; }
  const std::vector<std::unique_ptr<DownloadTask>>& completedTasks() const { return completedTasks_; }
  int runningCount() const { return runningCount_; }
  bool waitingForManifest() const { return waitingForManifest_; }

  void SetStartFunction(StartFunction start) { start_ = std::move(start); }
  void SetTransferLimits(const TransferLimits& limits);

  // ManifestSink and DownloadSink: any thread.
  void AddTask(std::unique_ptr<DownloadTask> task) override;
  void ManifestEvent(DownloadState code) override;
  void TaskChanged(DownloadTask* task) override;
  void TaskFinished(DownloadTask* task, DownloadState code) override;
  void Log(std::string text) override;

 private:
  // Runs `work` on the front end's thread unless the scheduler is gone or ended.
  void PostReport(std::function<void()> work);
  void ApplyAddTask(std::unique_ptr<DownloadTask> task);
  void ApplyManifestEvent(DownloadState code);
  void ApplyTaskFinished(DownloadTask* task, DownloadState code);
  void StartTask(DownloadTask* task);
  void BeginHandOff();

  SchedulerFrontEnd& frontEnd_;
  PostFunction post_;
  StartFunction start_;
  TransferLimits limits_;
  bool limitsSet_ = false;
  // Cleared by the destructor; posted work that finds it cleared does nothing.
  std::shared_ptr<bool> alive_;
  // Connections, TLS sessions and the CA store of every transfer of the run;
  // declared before the tasks, so it outlives them.
  TransferService transferService_;

  std::vector<std::unique_ptr<DownloadTask>> pendingTasks_;
  std::vector<std::unique_ptr<DownloadTask>> completedTasks_;
  int runningCount_ = 0;
  bool waitingForManifest_ = false;
  bool ended_ = false;
  ManifestTask manifestTask_;
};
