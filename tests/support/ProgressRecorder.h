// Records what one task's progress reports (engine/task/TaskProgress.h), for
// tests of the steps that report through it (the installer, the progress).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "engine/task/TaskProgress.h"
#include "engine/text/Language.h"

namespace updater {

// Reports may come from any thread; read the fields once the reporting is
// done (the step returned, its threads joined), or clear them between steps.
class ProgressRecorder final : public TaskProgress::Listener {
 public:
  void Reported(const TaskReport& report) override {
    std::lock_guard<std::mutex> lock(mutex_);
    reports.push_back(report);
    states.push_back(report.state);
  }
  void Logged(Message text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    logs.push_back(text.In(kDefaultLanguage));
  }

  // The states reported, a state reported again at once counted once.
  std::vector<DownloadState> StateChanges() const {
    std::vector<DownloadState> changes;
    for (DownloadState state : states) {
      if (changes.empty() || changes.back() != state) changes.push_back(state);
    }
    return changes;
  }

  std::vector<TaskReport> reports;    // every report, in order
  std::vector<DownloadState> states;  // the state of each report
  std::vector<std::string> logs;      // each line, in the default language

 private:
  std::mutex mutex_;
};

}  // namespace updater
