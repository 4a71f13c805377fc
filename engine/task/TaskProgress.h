// Where one download task keeps and reports its progress: its state, its
// figures (size, bytes held, speed), and its log lines. The download, the
// delta update and the installer are each given the task's progress and
// report through it; none of them knows the task.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "engine/task/DownloadState.h"
#include "engine/task/TaskReport.h"
#include "engine/text/Message.h"

namespace updater {

class Clock;

// Threads: once the task runs, its worker thread (and the delta update's
// fetching threads, through Count) report; the front end's thread reads the
// figures (relaxed atomics: figures from slightly different moments are
// fine). Store is for the front end's thread while the task does not run
// (a retry sets Waiting), and for tests. The listener and the clock are set
// before the task runs.
//
// Reports: every state stored by SetState is reported at once, with the
// figures of that moment; figures alone (Count) are reported at most once a
// report interval of a second, with the speed over that interval. SetSize,
// SetBytesDone and BeginCounting store without a report: the next report
// carries them.
class TaskProgress {
 public:
  // Hears a task's reports: the task that owns the progress, which passes
  // them on to its sink. Called on whichever thread reports.
  class Listener {
   public:
    virtual void Reported(const TaskReport& report) = 0;
    virtual void Logged(Message text) = 0;

   protected:
    ~Listener() = default;
  };

  static constexpr std::uint32_t kReportInterval = 1000;  // ms

  TaskProgress();
  TaskProgress(const TaskProgress&) = delete;
  TaskProgress& operator=(const TaskProgress&) = delete;

  // Borrowed; null: reports go nowhere.
  void SetListener(Listener* listener) { listener_ = listener; }
  // The clock that times the report interval (test seam); null: the system clock.
  void SetClock(Clock* clock);

  DownloadState state() const { return state_.load(std::memory_order_relaxed); }
  std::uint64_t size() const { return size_.load(std::memory_order_relaxed); }
  std::uint64_t bytesDone() const { return bytesDone_.load(std::memory_order_relaxed); }
  std::uint64_t speed() const { return speed_.load(std::memory_order_relaxed); }
  // All four as they stand.
  TaskReport Snapshot() const;

  // Stores the state, then reports it with the figures.
  void SetState(DownloadState state);
  void SetSize(std::uint64_t size) { size_.store(size, std::memory_order_relaxed); }
  void SetBytesDone(std::uint64_t bytesDone) { bytesDone_.store(bytesDone, std::memory_order_relaxed); }
  // A transfer begins: the speed is 0 and the report interval starts now,
  // from the bytes held.
  void BeginCounting();
  // `bytes` more are held; once more than a report interval has passed since
  // the last figures, the speed over it is computed and the figures
  // reported. Any number of threads at once.
  void Count(std::uint64_t bytes);
  // Every byte Count was told of, in all (SetBytesDone does not change it).
  std::uint64_t counted() const { return counted_.load(std::memory_order_relaxed); }
  // One line for the update log.
  void Log(Message text);

  // Stores without a report.
  void Store(DownloadState state) { state_.store(state, std::memory_order_relaxed); }
  void Store(const TaskReport& figures);

 private:
  void Report(const TaskReport& report);

  Listener* listener_ = nullptr;
  Clock* clock_;
  std::atomic<DownloadState> state_{DownloadState::Waiting};
  std::atomic<std::uint64_t> size_{0};
  std::atomic<std::uint64_t> bytesDone_{0};
  std::atomic<std::uint64_t> counted_{0};
  std::atomic<std::uint64_t> speed_{0};

  std::mutex intervalMutex_;  // the report interval of Count
  std::uint64_t bytesAtLastReport_ = 0;
  std::uint32_t lastReportTick_ = 0;
};

}  // namespace updater
