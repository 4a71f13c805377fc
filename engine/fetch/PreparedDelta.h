// The first half of a delta update done before the download task runs: the
// block index fetched and the plan made while the local check read the old
// copy for its digest, so that a large old copy is read once per run.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/fetch/BlockIndex.h"
#include "engine/fetch/DeltaPlan.h"
#include "engine/fetch/DeltaSource.h"
#include "engine/fetch/FetchRequest.h"
#include "os/File.h"

namespace updater {

// The block index of one entry, from the first of its delta sources whose
// index arrives (200, complete, at most BlockIndex::kMaxIndexBytes) and reads.
struct FetchedIndex {
  std::optional<BlockIndex> index;          // empty: none could be had, `failure` says why
  std::array<std::uint8_t, 16> checksum{};  // the index's own trailing checksum: names it in a resume record
  std::string indexUrl;                     // the last index address asked; empty when none was
  std::string rangesUrl;                    // the plain new file beside the index found
  std::uint64_t fetchedBytes = 0;           // the body bytes of every index answer
  std::string failure;                      // a short English reason, for the fallback's log line
};

// Asks the sources in order (a pair with an empty address is passed over).
// When `cancelled` says so, returns at once with no index. Any thread; blocks
// it for the transfers.
FetchedIndex FetchBlockIndex(const std::vector<DeltaSource>& sources, const FetchRoute& route,
                             const std::function<bool()>& cancelled);

// Made by the manifest task for an entry that lists delta sources and whose
// local copy the check has to digest (engine/check/LocalCheck.h's PlanAlong),
// given to the download task in its DownloadOrder and read-only from then on
// (shared, any thread). DeltaDownload takes the index from here instead of
// fetching it again (a failure included: the fallback names its reason), and
// the plan when the old copy's identity is still `oldIdentity`; a copy
// changed since is planned anew.
struct PreparedDelta {
  FetchedIndex index;
  std::optional<DeltaPlan> plan;  // empty: the copy could not be read to its end
  FileIdentity oldIdentity;       // of the copy the plan was made from
};

}  // namespace updater
