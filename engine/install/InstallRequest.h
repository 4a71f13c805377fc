// What the installer is told about one file: the target and what the
// manifest entry asks of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace updater {

struct InstallRequest {
  std::string localPath;  // full path of the target on disk
  std::string md5;        // the manifest's digest text
  std::string sha256;     // the manifest's SHA-256 text, checked with md5 when not empty
  bool unzip = false;     // the download is packed (engine/install/PackedFile.h)
  bool registerServer = false;
  bool execute = false;
  std::optional<std::uint32_t> mode;  // permission bits to install with; none: the target's own, or 0644
  std::string runParameters;          // always empty: the file is started without parameters
};

}  // namespace updater
