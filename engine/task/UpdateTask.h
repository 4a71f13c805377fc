// The common shape of the two kinds of worker task.
#pragma once

#include <cstdint>

namespace updater {

// A task does its slow work in Run, on a worker thread of its own, and reports
// through a sink. Tasks are owned and deleted through their concrete type,
// never through this base, so its destructor is protected and not virtual.
class UpdateTask {
 public:
  // Runs on the task's worker thread. 1 means success, anything else failure.
  virtual std::int32_t Run() = 0;

 protected:
  UpdateTask() = default;
  ~UpdateTask() = default;
  UpdateTask(const UpdateTask&) = delete;
  UpdateTask& operator=(const UpdateTask&) = delete;
};

}  // namespace updater
