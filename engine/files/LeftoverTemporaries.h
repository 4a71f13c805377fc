// Cleans up the temporaries a run that ended without cleaning up (killed,
// crashed, powered off) left beside the targets: `*.dcw.body-XXXXXX`,
// `*.unpack-XXXXXX`, `*.replaced-XXXXXX` (an old file set aside while in
// use) and the client directory's `update.*.tmp-XXXXXX`
// (engine/OwnFiles.h). Partial download files are left: they are continued,
// unless their target turns out to be current (engine/files/PartialDownload.h
// RemoveDownloadsOf).
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "os/SystemError.h"

namespace updater {

// Used by the manifest task's thread while it checks the listed files, with
// the client directory's lock held (no other updater can be writing there).
// Each directory is looked at once per object. Only directories under the
// client's directory are looked at, reached without following symbolic links
// (os/DirectoryCleaner); nothing else is touched.
class LeftoverTemporaries {
 public:
  // `clientDirectory` is absolute, without a trailing "/".
  explicit LeftoverTemporaries(std::string clientDirectory);

  // Cleans the directory that holds `localPath` (a path BuildLocalPath gave,
  // inside the client's directory), and the client's directory itself the
  // first time. Returns how many files were removed by this call.
  std::size_t CleanBeside(const std::string& localPath);

  // What the cleaning could not do since the last call (a directory that
  // could not be read, a temporary that could not be removed), for the log;
  // a missing directory or a link in the way is no failure.
  std::vector<SystemError> TakeFailures();

  // Whether the cleaning of the directory of `localPath` saw own files of
  // that target there (`<name>.dcw`, `<name>.dcw.<...>`: a partial download,
  // a delta being assembled). Cheap, so the check asks only about these.
  bool SawOwnFilesOf(const std::string& localPath) const;
  bool SawOwnFiles() const { return !owners_.empty(); }

 private:
  std::size_t Clean(const std::string& relativeDirectory);
  // `localPath`'s directory relative to the client's ("" at the top);
  // nullopt outside it.
  std::optional<std::string> RelativeDirectoryOf(const std::string& localPath) const;

  const std::string clientDirectory_;
  std::set<std::string> cleaned_;  // relative directories done already ("" is the top)
  std::set<std::string> owners_;   // "<relative directory>/<name>" of targets with own files seen
  std::vector<SystemError> failures_;
};

}  // namespace updater
