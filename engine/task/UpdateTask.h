// The common shape of the two kinds of worker task.
#pragma once

namespace updater {

// How a task's Run ended.
enum class TaskOutcome {
  Succeeded,  // a download task: the file is in place
  Failed,     // a download task: it is not (the reason was logged, or the task was cancelled)
  Reported,   // the manifest task: whatever it found went to its sink
};

// A task does its slow work in Run, on a worker thread of its own, and reports
// through a sink. Tasks are owned and deleted through their concrete type,
// never through this base, so its destructor is protected and not virtual.
class UpdateTask {
 public:
  // Runs on the task's worker thread.
  virtual TaskOutcome Run() = 0;

 protected:
  UpdateTask() = default;
  ~UpdateTask() = default;
  UpdateTask(const UpdateTask&) = delete;
  UpdateTask& operator=(const UpdateTask&) = delete;
};

}  // namespace updater
