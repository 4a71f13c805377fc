/*
 * Turns a target's path into a directory relative to the client's and sweeps it at most once per
 * object, removing leftover temporaries and noting which targets have other own files there.
 * SawOwnFilesOf answers from those notes alone, so it knows only directories CleanBeside has
 * already reached. Failures gather until TakeFailures hands them over.
 */
#include "engine/files/LeftoverTemporaries.h"

#include <utility>

#include "engine/files/OwnFiles.h"
#include "engine/files/PartialDownload.h"
#include "os/DirectoryCleaner.h"
#include "os/FileSystem.h"

namespace updater {

namespace {

// The target whose own file `name` is (`<target>.dcw`, `<target>.dcw.<...>`),
// or empty for any other name.
std::string_view OwnerOf(std::string_view name) {
  constexpr std::string_view kPartial = ".dcw";
  if (name.ends_with(kPartial)) return name.substr(0, name.size() - kPartial.size());
  const std::size_t state = name.find(".dcw.");
  return state == std::string_view::npos ? std::string_view() : name.substr(0, state);
}

}  // namespace

LeftoverTemporaries::LeftoverTemporaries(std::string clientDirectory) : clientDirectory_(std::move(clientDirectory)) {}

std::size_t LeftoverTemporaries::CleanBeside(const std::string& localPath) {
  std::size_t removed = Clean("");
  const std::optional<std::string> relative = RelativeDirectoryOf(localPath);
  if (relative && !relative->empty()) removed += Clean(*relative);
  return removed;
}

bool LeftoverTemporaries::SawOwnFilesOf(const std::string& localPath) const {
  const std::optional<std::string> relative = RelativeDirectoryOf(localPath);
  if (!relative) return false;
  const std::size_t slash = localPath.rfind('/');
  // At the top the relative directory is empty, so the key is "/a.pak"; Clean builds its keys the
  // same way, and the two must change together.
  return owners_.contains(*relative + "/" + localPath.substr(slash + 1));
}

std::optional<std::string> LeftoverTemporaries::RelativeDirectoryOf(const std::string& localPath) const {
  const std::string prefix = clientDirectory_ == "/" ? "/" : clientDirectory_ + "/";
  if (localPath.compare(0, prefix.size(), prefix) != 0) return std::nullopt;  // not ours to clean
  const std::size_t slash = localPath.rfind('/');
  // With the prefix "/c/", "/c/a.pak" has its last slash at 2, before 3, and gives "";
  // "/c/d/a.pak" has it at 4 and gives "d".
  return slash < prefix.size() ? std::string() : localPath.substr(prefix.size(), slash - prefix.size());
}

std::size_t LeftoverTemporaries::Clean(const std::string& relativeDirectory) {
  // Marked before the sweep, so a directory that could not be read is not tried again.
  if (!cleaned_.insert(relativeDirectory).second) return 0;
  const bool top = relativeDirectory.empty();
  return DirectoryCleaner::RemoveFiles(
      clientDirectory_, relativeDirectory,
      [&](std::string_view name) {
        // Asked first, so that "a.pak.dcw.body-XXXXXX" is removed and does not count as an own
        // file of "a.pak".
        if (IsLeftoverTemporary(name, top)) return true;
        if (const std::string_view owner = OwnerOf(name); !owner.empty())
          owners_.insert(relativeDirectory + "/" + std::string(owner));
        return false;
      },
      &failures_);
}

std::vector<SystemError> LeftoverTemporaries::TakeFailures() { return std::exchange(failures_, {}); }

}  // namespace updater
