#include "engine/files/LeftoverTemporaries.h"

#include <utility>

#include "engine/files/OwnFiles.h"
#include "os/DirectoryCleaner.h"

namespace updater {

LeftoverTemporaries::LeftoverTemporaries(std::string clientDirectory) : clientDirectory_(std::move(clientDirectory)) {}

std::size_t LeftoverTemporaries::CleanBeside(const std::string& localPath) {
  std::size_t removed = Clean("");
  const std::string prefix = clientDirectory_ == "/" ? "/" : clientDirectory_ + "/";
  if (localPath.compare(0, prefix.size(), prefix) != 0) return removed;  // not ours to clean
  const std::string relative = localPath.substr(prefix.size());
  const std::size_t slash = relative.rfind('/');
  if (slash != std::string::npos) removed += Clean(relative.substr(0, slash));
  return removed;
}

std::size_t LeftoverTemporaries::Clean(const std::string& relativeDirectory) {
  if (!cleaned_.insert(relativeDirectory).second) return 0;
  const bool top = relativeDirectory.empty();
  return DirectoryCleaner::RemoveFiles(clientDirectory_, relativeDirectory,
                                       [top](std::string_view name) { return IsLeftoverTemporary(name, top); });
}

}  // namespace updater
