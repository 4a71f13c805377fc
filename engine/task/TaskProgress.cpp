/*
 * Holds a task's figures in relaxed atomics and hands them to one listener on whichever thread
 * reports. BeginCounting sets the byte and tick baseline that Count measures from, so it comes
 * before a transfer's first Count. The mutex covers that baseline, not the figures.
 */
#include "engine/task/TaskProgress.h"

#include <utility>

#include "os/Clock.h"

namespace updater {

TaskProgress::TaskProgress() : clock_(&Clock::System()) {}

void TaskProgress::SetClock(Clock* clock) { clock_ = clock != nullptr ? clock : &Clock::System(); }

TaskReport TaskProgress::Snapshot() const { return TaskReport{state(), size(), bytesDone(), speed()}; }

void TaskProgress::SetState(DownloadState state) {
  Store(state);
  TaskReport report = Snapshot();
  // Another thread may store a state before the snapshot is taken; the report still carries the
  // one set here.
  report.state = state;
  Report(report);
}

void TaskProgress::BeginCounting() {
  std::lock_guard<std::mutex> lock(intervalMutex_);
  bytesAtLastReport_ = bytesDone();
  speed_.store(0, std::memory_order_relaxed);
  lastReportTick_ = clock_->TickCount();
}

void TaskProgress::Count(std::uint64_t bytes) {
  counted_.fetch_add(bytes, std::memory_order_relaxed);
  const std::uint64_t done = bytesDone_.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  std::lock_guard<std::mutex> lock(intervalMutex_);
  const std::uint32_t now = clock_->TickCount();
  // Unsigned subtraction survives the tick's wrap: from 0xFFFFFF00 to 0x300 is 1024 ms.
  const std::uint32_t elapsed = now - lastReportTick_;
  if (elapsed <= kReportInterval) return;
  const std::uint64_t speed = (done - bytesAtLastReport_) * 1000 / elapsed;
  speed_.store(speed, std::memory_order_relaxed);
  bytesAtLastReport_ = done;
  lastReportTick_ = now;
  // Sent with intervalMutex_ held: a listener that called Count or BeginCounting from here would
  // deadlock.
  Report(TaskReport{state(), size(), done, speed});
}

void TaskProgress::Log(Message text) {
  if (listener_ != nullptr) listener_->Logged(std::move(text));
}

void TaskProgress::Store(const TaskReport& figures) {
  state_.store(figures.state, std::memory_order_relaxed);
  size_.store(figures.size, std::memory_order_relaxed);
  bytesDone_.store(figures.bytesDone, std::memory_order_relaxed);
  speed_.store(figures.speed, std::memory_order_relaxed);
}

void TaskProgress::Report(const TaskReport& report) {
  if (listener_ != nullptr) listener_->Reported(report);
}

}  // namespace updater
