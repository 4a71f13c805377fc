/*
 * Maps a run's outcome to one status by order of tests: an interrupt outranks an unavailable
 * client, which outranks failed files or missing space.
 */
#include "console/ExitStatus.h"

namespace updater {

ExitStatus ExitStatusFor(const RunOutcome& outcome) {
  if (outcome.noAddresses) return ExitStatus::Success;
  if (outcome.interrupted) return ExitStatus::Failure;
  if (outcome.clientMissing || outcome.clientStartFailed) return ExitStatus::ClientUnavailable;
  if (!outcome.manifestReceived || outcome.failedFiles > 0 || outcome.notEnoughSpace || !outcome.clientStarted) {
    return ExitStatus::Failure;
  }
  return ExitStatus::Success;
}

}  // namespace updater
