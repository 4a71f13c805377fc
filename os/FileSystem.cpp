// What every system's FileSystem shares: installing a finished download.
#include "os/FileSystem.h"

#include "os/TemporaryFile.h"

namespace updater {

Status FileSystem::InstallFile(const std::string& source, const std::string& target,
                               std::optional<std::uint32_t> mode) {
  TemporaryFile download;
  if (Status adopted = download.Adopt(source, target); !adopted) return adopted;
  return download.Commit(InstallMode(target, mode));
}

}  // namespace updater
