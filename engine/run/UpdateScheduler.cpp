#include "engine/run/UpdateScheduler.h"

#include <string>
#include <utility>

#include "engine/text/FailureCause.h"

namespace updater {

UpdateScheduler::UpdateScheduler(SchedulerFrontEnd& frontEnd, PostFunction post, RunSettings settings)
    : frontEnd_(frontEnd),
      post_(std::move(post)),
      start_([](DownloadTask* task) { task->Start(); }),
      settings_(std::move(settings)),
      alive_(std::make_shared<bool>(true)) {}

UpdateScheduler::~UpdateScheduler() {
  *alive_ = false;
  ended_ = true;
  manifestTask_.Abandon();
  for (DownloadTask* task : tasks_) task->Cancel();
  retried_.clear();
  running_.clear();
  retryAtEnd_.clear();
  // The tasks' destructors wait for their threads; the manifest task member
  // waits for its own when it is destroyed after them.
  tasks_.Clear();
}

void UpdateScheduler::BeginManifest() {
  manifestTask_.SetSink(this);
  manifestTask_.SetFullCheck(settings_.fullCheck);
  manifestTask_.SetTransferLimits(settings_.transferLimits);
  // The program's own keys decide whether manifests must be signed; a test
  // may have given others.
  manifestTask_.SetTrustedKeys(settings_.trustedKeys ? *settings_.trustedKeys : TrustedKeys::ForThisProgram());
  manifestTask_.SetTransferService(&transferService_);
  manifestTask_.SetSwarmSettings(settings_.swarm);
  for (const auto& url : settings_.manifestUrls) manifestTask_.AddUrl(url);
  waitingForManifest_ = true;
  manifestTask_.Start();
}

void UpdateScheduler::ManifestTimedOut(std::chrono::milliseconds waited) {
  if (!waitingForManifest_ || ended_) return;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(waited).count();
  frontEnd_.WriteLog(WithCause(Message(TextId::ManifestFailed),
                               Message(TextId::ManifestNotInTime, {std::to_string(static_cast<long long>(seconds))})));
  BeginHandOff();
}

void UpdateScheduler::StartWaitingTasks() {
  if (ended_) return;
  // The list is walked from its start: retried tasks, all listed before
  // nextWaiting_, by position, then the list from where the last call
  // stopped. The work does not grow with the list's length.
  while (runningCount_ < kMaxRunning && !retried_.empty()) {
    const std::size_t position = *retried_.begin();
    retried_.erase(retried_.begin());
    DownloadTask* task = tasks_.AtPosition(position);
    if (task->progress().state() == DownloadState::Waiting) StartTask(task, position);
  }
  while (runningCount_ < kMaxRunning && nextWaiting_ < tasks_.listed()) {
    const std::size_t position = nextWaiting_++;
    DownloadTask* task = tasks_.AtPosition(position);
    if (task->progress().state() == DownloadState::Waiting) StartTask(task, position);
  }
  if (runningCount_ > 0) return;
  BeginHandOff();
}

bool UpdateScheduler::Retry(DownloadTask* task) {
  if (ended_ || task == nullptr || task->progress().state() != DownloadState::Error) return false;
  const std::optional<std::size_t> position = tasks_.PositionOf(task);
  if (!position) return false;
  if (running_.count(task) != 0) {
    retryAtEnd_.insert(task);
    return true;
  }
  if (runningCount_ >= kMaxRunning) {
    task->progress().Store(DownloadState::Waiting);
    retried_.insert(*position);
    frontEnd_.RowChanged(task, task->progress().Snapshot());
    return true;
  }
  StartTask(task, *position);
  return true;
}

void UpdateScheduler::CancelTask(DownloadTask* task) {
  if (task != nullptr) task->Cancel();
}

void UpdateScheduler::EndWithoutHandOff() { ended_ = true; }

void UpdateScheduler::StartTask(DownloadTask* task, std::size_t position) {
  ++runningCount_;
  running_.emplace(task, position);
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
  task->SetTransferLimits(settings_.transferLimits);
  tasks_.Append(std::move(task));
}

void UpdateScheduler::ManifestEvent(DownloadState code) {
  PostReport([this, code] { ApplyManifestEvent(code); });
}

void UpdateScheduler::ApplyManifestEvent(DownloadState code) {
  if (code == DownloadState::DownloadEnded) {
    waitingForManifest_ = false;
  } else if (code == DownloadState::Completed) {
    if (!tasks_.empty()) frontEnd_.ListShown();
    StartWaitingTasks();
  }
}

void UpdateScheduler::TaskChanged(DownloadTask* task, const TaskReport& report) {
  PostReport([this, task, report] { frontEnd_.RowChanged(task, report); });
}

void UpdateScheduler::TaskFinished(DownloadTask* task, DownloadState code) {
  PostReport([this, task, code] { ApplyTaskFinished(task, code); });
}

void UpdateScheduler::ApplyTaskFinished(DownloadTask* task, DownloadState code) {
  if (code != DownloadState::Completed && code != DownloadState::Failed) return;
  // Only the end of a run this scheduler started counts, and only once.
  const auto found = running_.find(task);
  if (found == running_.end()) return;
  const std::size_t position = found->second;
  running_.erase(found);
  --runningCount_;
  // Its thread has ended or is about to: joined now, so that a long list of
  // finished tasks holds no finished threads (each keeps its stack until joined).
  task->Join();
  const bool retry = retryAtEnd_.erase(task) != 0;
  if (code == DownloadState::Completed) {
    // The row leaves the list; the task stays owned where it was listed.
    tasks_.Complete(position);
  } else if (retry && task->progress().state() == DownloadState::Error) {
    // Started below, with the other retried tasks.
    task->progress().Store(DownloadState::Waiting);
    retried_.insert(position);
    frontEnd_.RowChanged(task, task->progress().Snapshot());
  }
  frontEnd_.ListChanged();
  StartWaitingTasks();
}

void UpdateScheduler::Log(Message text) { frontEnd_.WriteLog(text); }

void UpdateScheduler::CheckProgress(const CheckFigures& figures) {
  PostReport([this, figures] { frontEnd_.CheckProgressed(figures); });
}

void UpdateScheduler::SpaceShortage(std::uint64_t neededBytes, std::uint64_t availableBytes) {
  PostReport([this, neededBytes, availableBytes] {
    spaceShortage_ = SpaceShortageFigures{neededBytes, availableBytes};
  });
}

}  // namespace updater
