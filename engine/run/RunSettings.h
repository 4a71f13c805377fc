// The settings of one update run, fixed before it starts: where the manifest
// is, how thoroughly the client's files are checked, how long a transfer may
// wait, which keys a manifest must be signed with, and what the swarm may
// do.
//
// A plain value. The program builds it once from its command line (app/) and
// hands it to the front end, whose scheduler takes a copy at construction and
// gives the manifest task and every download what they need of it. Nothing
// changes it during the run. Not for what the front end alone uses (the
// client to hand over to, the window's caption): that is ClientSettings.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/manifest/TrustedKeys.h"
#include "engine/swarm/SwarmSettings.h"
#include "net/TransferLimits.h"

namespace updater {

struct RunSettings {
  // Candidate addresses of update.xml, tried in order ("url=" of the launch
  // text). None: the run does nothing.
  std::vector<std::string> manifestUrls;
  // Digest every listed file whatever the check cache holds, and rebuild the
  // cache (--verify).
  bool fullCheck = false;
  // Connection and stall limits of every transfer of the run, the manifest's
  // and the downloads'.
  TransferLimits transferLimits;
  // The keys a manifest must be signed with. Empty: the program's own
  // (TrustedKeys::ForThisProgram), read when the manifest task is started.
  // Test seam.
  std::optional<TrustedKeys> trustedKeys;
  // What the player allows the swarm ("p2p=", "p2p-upload=", "p2p-share=" of
  // the settings file and the launch text).
  SwarmSettings swarm;
};

}  // namespace updater
