// The one way a file of the updater takes the place of another: written
// beside it, made durable, then renamed over it.
#pragma once

#include <string>
#include <string_view>

#include "os/File.h"

namespace updater {

// A new file beside `target` that replaces it on Commit and is removed
// otherwise (Discard, or destruction), so a failure at any point leaves
// `target` exactly as it was and nothing half-written behind; after a crash
// or a power loss `target` is either the old file or the whole new one, and
// once Commit has returned true it stays the new one.
//
// Commit, in order: gives the file its permission bits, makes its content
// durable (File::Sync), closes it, renames it over `target` (a symbolic link
// at `target` is replaced, not followed), then makes the rename itself
// durable by syncing the directory (FileSystem::SyncDirectory). A failure of
// that sync (its open or its fsync) undoes nothing: Commit returns it, but
// `target` is the new file already, only its rename may not survive a power
// loss (ReplacedButNotDurable below tells this failure from the others).
// Every step is an os/ call that the test seam
// (os/FileFaults.h) can fail or record.
//
// Use it for every replace: the state files and the check cache
// (WriteFileAtomically below), an expanded packed file, the partial
// download's header removal, the install of a finished download (Adopt).
// Not for a file that is only ever appended to or written in place (the log,
// the partial download itself): use File.
//
// Threads: one object is used by one thread. Two writers of one target must
// not overlap (each leaves a whole file; the last rename wins). A failure
// returns the failed step's SystemError (os/SystemError.h: the temporary's
// path for its creation, mode, writes and sync, the target's for the rename)
// and leaves its number in errno.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  ~TemporaryFile() { Discard(); }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // Creates "<target><marker>XXXXXX" (XXXXXX: six letters and digits chosen
  // here) exclusively, so never through a link; the file()'s position is its
  // start. Markers in use: ".tmp-" (state files), ".unpack-", ".pack-",
  // ".body-" (the header removal of an earlier version's partial download); the next run's clean-up
  // knows them (engine/files/OwnFiles.h).
  [[nodiscard]] Status Create(const std::string& target, std::string_view marker);

  // Takes the finished file at `path` (beside `target`: a download) as the
  // new content, opened read-write without following a link; from now on it
  // is removed unless committed, like a created one.
  [[nodiscard]] Status Adopt(const std::string& path, const std::string& target);

  File& file() { return file_; }
  const File& file() const { return file_; }
  const std::string& path() const { return path_; }

  // Puts the file in place of the target with the permission bits `mode`
  // (07777). On failure the temporary is removed and the target is
  // untouched, but for a failed directory sync (ReplacedButNotDurable).
  [[nodiscard]] Status Commit(unsigned mode);

  // Commit without the directory sync, for a replace that another Commit in
  // the same directory follows at once and whose own rename needs no
  // durability of its own (the partial download's header removal, which the
  // install or the expansion follows): that Commit's directory sync makes
  // both renames durable. A crash in between leaves the old file or the new.
  [[nodiscard]] Status CommitBeforeAnother(unsigned mode);

  // Removes the temporary unless it was committed. Nothing when there is none.
  void Discard();

 private:
  File file_;
  std::string path_;  // empty when there is nothing to remove
  std::string target_;
};

// Whether `failure`, returned by a Commit (or WriteFileAtomically,
// FileSystem::InstallFile) for `target`, is the directory sync's after the
// rename (it names `target`'s directory; every other step names the
// temporary or `target`): `target` holds the new file, but a power loss may
// bring the old one back. Pure; any thread.
bool ReplacedButNotDurable(const SystemError& failure, const std::string& target);

// Replaces the file at `path` with `bytes` through a TemporaryFile
// "<path>.tmp-XXXXXX" with permission bits 0644. Readers see the old content
// or the new, never a mix. Any thread; two writers of one path must not
// overlap.
[[nodiscard]] Status WriteFileAtomically(const std::string& path, std::string_view bytes);

}  // namespace updater
