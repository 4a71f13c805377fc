// The exit status of the program and how a console run's outcome maps to it.
#pragma once

#include <cstddef>

namespace updater {

enum class ExitStatus : int {
  Success = 0,   // every listed file ended current and the client was handed over
  Failure = 1,   // a file failed, the manifest never came, the disk had too little room, or the run was interrupted
  BadUsage = 2,  // the command line was not understood
  ClientUnavailable = 3,  // the client program does not exist or cannot be started
};

// What a console run ended with.
struct RunOutcome {
  bool noAddresses = false;        // the launch text named no manifest address: nothing was done
  bool interrupted = false;        // SIGINT/SIGTERM: running downloads were cancelled, no hand-off
  bool manifestReceived = false;   // a manifest body arrived before the hand-off
  std::size_t failedFiles = 0;     // listed files that did not end current
  bool notEnoughSpace = false;     // the fetches did not fit on the disk: nothing was fetched
  bool clientMissing = false;      // the hand-off found no client program
  bool clientStartFailed = false;  // the client program is there but did not start
  bool clientStarted = false;      // the client program was started
};

ExitStatus ExitStatusFor(const RunOutcome& outcome);

}  // namespace updater
