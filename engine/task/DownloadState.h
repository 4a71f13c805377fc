// The states a download task passes through. The same values are the codes of
// TaskFinished (Completed, Failed) and ManifestEvent (StartingDownload,
// DownloadEnded, Completed).
#pragma once

#include <cstdint>

namespace updater {

enum class DownloadState : std::uint8_t {
  Waiting = 0,           // listed, not started
  Preparing = 1,         // Start, just before the worker thread is created
  SendingRequest = 2,    // an attempt with one address begins
  StartingDownload = 3,  // the answer announced a length other than the listed size
  Downloading = 4,       // the body is being received; progress reports carry it
  DownloadEnded = 5,     // the body is complete (and verified)
  Completed = 6,         // code only: Run succeeded
  Failed = 7,            // code only: Run did not succeed
  Cancelled = 8,         // the cancel request was seen during the transfer
  Registering = 9,
  Registered = 10,
  Unpacking = 11,
  Unpacked = 12,
  Installing = 13,  // the file is being started because the manifest says so
  Installed = 14,
  Error = 15,  // any failure; only tasks in this state can be retried
};

}  // namespace updater
