// What every system's FileSystem shares: installing a finished download.
#include "os/FileSystem.h"

#include "os/TemporaryFile.h"

namespace updater {

bool FileSystem::InstallFile(const std::string& source, const std::string& target,
                             std::optional<std::uint32_t> mode, std::string* error) {
  TemporaryFile download;
  return download.Adopt(source, target, error) && download.Commit(InstallMode(target, mode), error);
}

}  // namespace updater
