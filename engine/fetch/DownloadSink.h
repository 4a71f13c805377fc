// Where a download task reports. Implemented by the front end that runs the
// tasks (the update window, the console).
#pragma once

#include <string>

#include "engine/task/DownloadState.h"
#include "engine/task/TaskReport.h"
#include "engine/text/Message.h"

namespace updater {

class DownloadTask;

class DownloadSink {
 public:
  // The task's state or its progress figures changed; `report` holds them as
  // they were when reported (the task's own may have moved on by the time a
  // posted report is applied). Called by Start on the thread that starts the
  // task, then on the task's own threads. Must accept calls from several
  // task threads at once.
  virtual void TaskChanged(DownloadTask* task, const TaskReport& report) = 0;

  // The task's Run has returned: code is Completed (6) or Failed (7). The last
  // call a task's thread makes; also made from Start, on the starting thread,
  // when no worker thread could be created.
  virtual void TaskFinished(DownloadTask* task, DownloadState code) = 0;

  // One line for the update log. Any thread; never blocks for long.
  virtual void Log(Message text) = 0;

 protected:
  ~DownloadSink() = default;
};

}  // namespace updater
