// What one report of a download task says: its state and progress figures as
// they stood when the report was made.
#pragma once

#include <cstdint>

#include "engine/task/DownloadState.h"

namespace updater {

// A value: a front end that applies a report later, on its own thread, sees
// the task as it was reported, not as it stands by then.
struct TaskReport {
  DownloadState state = DownloadState::Waiting;
  std::uint64_t size = 0;       // expected length; the answer's when it differs; a delta's bytes to fetch
  std::uint64_t bytesDone = 0;  // body bytes held, counted from the file's start
  std::uint64_t speed = 0;      // bytes per second over the last report interval

  bool operator==(const TaskReport&) const = default;
};

}  // namespace updater
