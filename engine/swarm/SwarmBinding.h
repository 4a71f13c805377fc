// The manifest's binding of a release to its swarm: the `swarm` element's
// v2 info-hash and the addresses of the torrent file. A plain value read by
// the manifest reader, used by the swarm stage.
#pragma once

#include <string>
#include <vector>

namespace updater {

// <swarm v2="<64 lowercase hex>"><url>…</url>…</swarm>, a child of
// `manifest`; the first one counts. `v2` is trimmed and taken as written
// (compared with the torrent's, lowercase); the `url` texts are trimmed,
// empty ones dropped, in order. A binding without a v2 text of 64 hex digits
// or without an address binds nothing (the reader gives none).
struct SwarmBinding {
  std::string v2;
  std::vector<std::string> urls;

  bool operator==(const SwarmBinding&) const = default;
};

}  // namespace updater
