/*
 * Keeps the run's task lists and decides when downloads start and when the run hands over. Worker
 * reports go through PostReport to the front end's thread, so the lists, the running count and the
 * ended flag need no lock. The manifest's tasks are queued first; its Completed event starts them,
 * and each finished download frees a place for the next. The run hands over once nothing is
 * running.
 */
#include "engine/UpdateScheduler.h"

#include <algorithm>
#include <utility>

UpdateScheduler::UpdateScheduler(SchedulerFrontEnd& frontEnd, PostFunction post)
    : frontEnd_(frontEnd),
      post_(std::move(post)),
      start_([](DownloadTask* task) { task->Start(); }),
      alive_(std::make_shared<bool>(true)) {}

UpdateScheduler::~UpdateScheduler() {
  *alive_ = false;
  ended_ = true;
  manifestTask_.Abandon();
  // Every task is cancelled before the first is destroyed, so their threads wind down together
  // instead of one after another.
  for (auto& task : pendingTasks_) task->Cancel();
  // The tasks' destructors wait for their threads; the manifest task member
  // waits for its own when it is destroyed after them.
  completedTasks_.clear();
  pendingTasks_.clear();
}

void UpdateScheduler::SetTransferLimits(const TransferLimits& limits) {
  limits_ = limits;
  limitsSet_ = true;
  manifestTask_.SetTransferLimits(limits);
}

void UpdateScheduler::BeginManifest(const std::vector<std::string>& urls) {
  manifestTask_.SetSink(this);
  manifestTask_.SetTransferService(&transferService_);
  for (const auto& url : urls) manifestTask_.AddUrl(url);
  waitingForManifest_ = true;
  manifestTask_.Start();
}

void UpdateScheduler::ManifestTimedOut() {
  // Once DownloadEnded has been applied the guard has no effect, however long the check of the
  // listed files still takes.
  if (waitingForManifest_ && !ended_) BeginHandOff();
}

void UpdateScheduler::StartWaitingTasks() {
  if (ended_) return;
  for (auto& task : pendingTasks_) {
    // With 8 waiting tasks, 6 start and 2 stay; the next finish lowers the count to 5 and one more
    // starts. A started task must have left Waiting by then, or it would start twice.
    if (runningCount_ >= kMaxRunning) break;
    if (task->state.load() == DownloadState::Waiting) StartTask(task.get());
  }
  // Failed tasks left in the list do not hold back the hand-off.
  if (runningCount_ > 0) return;
  BeginHandOff();
}

bool UpdateScheduler::Retry(DownloadTask* task) {
  if (ended_ || task == nullptr || task->state.load() != DownloadState::Error) return false;
  if (runningCount_ >= kMaxRunning) {
    // StartWaitingTasks picks the task up when a running one finishes.
    task->state = DownloadState::Waiting;
    frontEnd_.RowChanged(task);
    return true;
  }
  StartTask(task);
  return true;
}

void UpdateScheduler::CancelTask(DownloadTask* task) {
  if (task != nullptr) task->Cancel();
}

void UpdateScheduler::EndWithoutHandOff() { ended_ = true; }

void UpdateScheduler::StartTask(DownloadTask* task) {
  ++runningCount_;
  start_(task);
}

void UpdateScheduler::BeginHandOff() {
  if (ended_) return;
  ended_ = true;
  frontEnd_.HandOff();
}

void UpdateScheduler::PostReport(std::function<void()> work) {
  std::weak_ptr<bool> alive = alive_;
  post_([this, alive, work = std::move(work)]() {
    auto flag = alive.lock();
    // The flag is tested before ended_, which is a member and must not be read once the scheduler
    // is gone.
    if (!flag || !*flag || ended_) return;
    work();
  });
}

void UpdateScheduler::AddTask(std::unique_ptr<DownloadTask> task) {
  if (!task) return;
  // std::function needs a copyable callable: the task travels in a shared holder
  // and is freed with it if the work never runs.
  auto holder = std::make_shared<std::unique_ptr<DownloadTask>>(std::move(task));
  PostReport([this, holder] { ApplyAddTask(std::move(*holder)); });
}

void UpdateScheduler::ApplyAddTask(std::unique_ptr<DownloadTask> task) {
  task->SetSink(this);
  task->SetTransferService(&transferService_);
  if (limitsSet_) task->SetTransferLimits(limits_);
  pendingTasks_.push_back(std::move(task));
}

void UpdateScheduler::ManifestEvent(DownloadState code) {
  PostReport([this, code] { ApplyManifestEvent(code); });
}

void UpdateScheduler::ApplyManifestEvent(DownloadState code) {
  if (code == DownloadState::DownloadEnded) {
    waitingForManifest_ = false;
  } else if (code == DownloadState::Completed) {
    if (!pendingTasks_.empty()) frontEnd_.ListShown();
    StartWaitingTasks();
  }
}

void UpdateScheduler::TaskChanged(DownloadTask* task) {
  PostReport([this, task] { frontEnd_.RowChanged(task); });
}

void UpdateScheduler::TaskFinished(DownloadTask* task, DownloadState code) {
  PostReport([this, task, code] { ApplyTaskFinished(task, code); });
}

void UpdateScheduler::ApplyTaskFinished(DownloadTask* task, DownloadState code) {
  if (code != DownloadState::Completed && code != DownloadState::Failed) return;
  auto found = std::find_if(pendingTasks_.begin(), pendingTasks_.end(),
                            [task](const auto& pending) { return pending.get() == task; });
  // A task already moved to completedTasks_ is not found, so a repeated report cannot lower the
  // count again.
  if (found == pendingTasks_.end()) return;
  // Its thread has reported its end: joined now, so that a run of thousands
  // of files does not keep thousands of ended threads (and their stacks).
  task->Join();
  // A failed task keeps its place in pendingTasks_, where Retry can start it again.
  if (code == DownloadState::Completed) {
    completedTasks_.push_back(std::move(*found));
    pendingTasks_.erase(found);
  }
  --runningCount_;
  frontEnd_.ListChanged();
  StartWaitingTasks();
}

// Bypasses PostReport, so lines are still written after the run has ended.
void UpdateScheduler::Log(std::string text) { frontEnd_.WriteLog(text); }
