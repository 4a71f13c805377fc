// Sharing after the hand-off: a run's swarm is kept after its window or
// console has handed over to the client, for the run's shareSeconds, from
// the swarm's own copies (never the installed files). The program's main
// calls ShareAfterHandOff once the front end has returned and the client
// directory's update.lock has been released: a next updater run can start
// at once; the sharing sees its lock taken and stops within a quarter of a
// second, closing the swarm's files before that run takes the swarm's own
// directory (SwarmRun.h). Process-wide; the calls come from the main thread,
// Keep also from the thread that destroys a manifest task.
#pragma once

#include <functional>
#include <memory>

namespace updater {

class SwarmRun;

// Keeps `run` for the sharing after the hand-off (the last one kept counts);
// nothing when its settings share for 0 seconds or upload nothing.
void KeepForSharing(std::shared_ptr<SwarmRun> run);

// Whether a run is kept.
bool SharingKept();

// Shares for the kept run's shareSeconds at most, ending early once
// `anotherRunStarted` (asked every 250 ms) says so; then stops the session.
// Returns at once when nothing is kept.
void ShareAfterHandOff(const std::function<bool()>& anotherRunStarted);

}  // namespace updater
