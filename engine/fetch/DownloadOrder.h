// One file to fetch, as the manifest task orders it: what to fetch and from
// where, into which target, with which digests and flags, within which
// bounds. A value: made by the manifest task (or a test), given to
// DownloadTask, read-only from then on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/fetch/DeltaSource.h"
#include "engine/fetch/SharedSource.h"
#include "engine/install/InstallRequest.h"

namespace updater {

struct PreparedDelta;

struct DownloadOrder {
  // What to fetch.
  std::vector<std::string> urls;    // tried in order, empty ones passed over; none: the task fails at once
  std::vector<DeltaSource> deltas;  // block indexes for a delta update (DeltaDownload)
  // Their index and plan, when the check prepared them (engine/fetch/PreparedDelta.h).
  std::shared_ptr<const PreparedDelta> preparedDelta;
  // Where the file is asked for first (the swarm), as its `sharedKey`; when
  // it cannot deliver, the task goes on as without it. Shared with the
  // other tasks of the source's files.
  std::shared_ptr<SharedSource> shared;
  std::size_t sharedKey = 0;

  // Into which target.
  std::string localPath;  // full path of the target on disk
  std::string name;       // shown by the front end
  // How many leading characters of localPath name the client's directory
  // (its "/" included): only the directories below it are made. 0: every
  // missing directory of localPath's.
  std::size_t clientDirectoryBytes = 0;

  // Digests.
  std::string md5;     // the manifest's digest text
  std::string sha256;  // the manifest's SHA-256 text, checked with md5 when not empty

  // Flags.
  bool must = false;
  bool unzip = false;
  bool registerServer = false;
  bool execute = false;
  std::optional<std::uint32_t> mode;  // permission bits to install with; none: the target's own, or 0644
  std::string runParameters;          // always empty: the file is started without parameters

  // Bounds: the listed size (0: not listed), the size the task starts with;
  // the most this file's download may hold (none: only what each answer
  // announces), `sizeSigned` when that is the signed listed size.
  std::uint64_t listedSize = 0;
  std::optional<std::uint64_t> maxBodyBytes;
  bool sizeSigned = false;

  // What the installer is told of this file.
  InstallRequest ToInstall() const {
    return InstallRequest{localPath, md5, sha256, unzip, registerServer, execute, mode, runParameters};
  }
};

}  // namespace updater
