// Where the manifest task reports. Implemented by the front end that runs it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/check/CheckFigures.h"
#include "engine/task/DownloadState.h"
#include "engine/text/Message.h"

namespace updater {

class DownloadTask;

class ManifestSink {
 public:
  // A complete new task for a file that has to be fetched; ownership passes to
  // the sink. A null task is ignored. Called on the manifest task's thread.
  virtual void AddTask(std::unique_ptr<DownloadTask> task) = 0;

  // Progress of the manifest task: StartingDownload when Run begins,
  // DownloadEnded when a complete manifest body has arrived, Completed after
  // Run has returned (always, whatever happened). Manifest task's thread.
  virtual void ManifestEvent(DownloadState code) = 0;

  // One line for the update log. Any thread.
  virtual void Log(Message text) = 0;

  // How far the local check is: about ten times a second while it runs, and
  // once when every file has been taken up. Manifest task's thread. Ignored
  // unless overridden.
  virtual void CheckProgress(const CheckFigures& figures) { (void)figures; }

  // The files to fetch need more room than the client's file system has
  // free: no task was handed over, and the log line saying so was written.
  // At most once, before ManifestEvent(Completed). Manifest task's thread.
  // Ignored unless overridden.
  virtual void SpaceShortage(std::uint64_t neededBytes, std::uint64_t availableBytes) {
    (void)neededBytes;
    (void)availableBytes;
  }

 protected:
  ~ManifestSink() = default;
};

}  // namespace updater
