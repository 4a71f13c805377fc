/*
 * Holds one run in a process-wide slot between the hand-off and the sharing. The mutex guards only
 * the slot itself, never the wait, so a run can be kept or asked about while another is being
 * shared.
 */
#include "engine/swarm/SwarmSharing.h"

#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include "engine/swarm/SwarmRun.h"

namespace updater {

namespace {

std::mutex keptMutex;
std::shared_ptr<SwarmRun> kept;  // guarded by keptMutex

}  // namespace

void KeepForSharing(std::shared_ptr<SwarmRun> run) {
  if (!run || run->settings().shareSeconds == 0 || run->settings().uploadKiBPerSecond == 0) return;
  std::lock_guard<std::mutex> lock(keptMutex);
  kept = std::move(run);
}

bool SharingKept() {
  std::lock_guard<std::mutex> lock(keptMutex);
  return kept != nullptr;
}

void ShareAfterHandOff(const std::function<bool()>& anotherRunStarted) {
  std::shared_ptr<SwarmRun> run;
  {
    std::lock_guard<std::mutex> lock(keptMutex);
    // Moving the pointer out empties the slot, so SharingKept answers false from here on and a
    // second call returns at once.
    run = std::move(kept);
  }
  if (!run) return;
  // From here the mirrors are left alone; only the exchange with peers goes on.
  run->StopFetching();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(run->settings().shareSeconds);
  while (std::chrono::steady_clock::now() < end && !anotherRunStarted()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  // The last owner: the session stops and its files are closed here.
  run.reset();
}

}  // namespace updater
