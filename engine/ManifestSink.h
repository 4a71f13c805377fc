// Where the manifest task reports. Implemented by the front end that runs it.
#pragma once

#include <memory>
#include <string>

#include "engine/DownloadState.h"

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
  virtual void Log(std::string text) = 0;

 protected:
  ~ManifestSink() = default;
};
