// Fetches update.xml, checks every listed file, hands over a DownloadTask for
// each file that has to be fetched.
#pragma once

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/ManifestSink.h"
#include "engine/UpdateTask.h"
#include "net/TransferLimits.h"
#include "os/Event.h"

// Calling order, all on the front end's thread: SetSink, AddUrl for every
// candidate address, Start. Run and every sink call happen on the task's own
// thread. The destructor asks a running task to stop and waits for its thread.
class ManifestTask final : public UpdateTask {
 public:
  ManifestTask();
  ~ManifestTask();

  // Stores a non-null sink and creates the start event; false for null.
  bool SetSink(ManifestSink* sink);

  // Appends one candidate address.
  void AddUrl(std::string url);

  // Creates the worker thread (which waits for the start event), then signals
  // the event. The thread runs Run, then reports ManifestEvent(Completed).
  // If no thread can be created, ManifestEvent(Completed) is reported from here.
  void Start();

  // Tries the addresses in order; returns 0 in every case. Worker thread.
  std::int32_t Run() override;

  // Asks a running fetch to give up at its next chunk (used when the front
  // end ends early). Any thread.
  void Abandon();

  // Test seam.
  void SetTransferLimits(const TransferLimits& limits);

  std::vector<std::string> urls;
  ManifestSink* sink = nullptr;

 private:
  std::thread thread_;
  Event startEvent_;
  std::atomic<bool> abandoned_{false};
  TransferLimits limits_;
  // Local paths already handed over in this run: a later attempt never hands
  // the same path over twice.
  std::set<std::string> handedOver_;
};
