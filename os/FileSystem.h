// Files and directories as the install steps need them. Paths use "/".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "os/SystemError.h"

namespace updater {

// Every function may be called from any thread; calls share no state. A
// failure returns the SystemError (os/SystemError.h) of the call that failed,
// naming its path, and leaves its number in errno; an interrupted call
// (EINTR) is retried.
class FileSystem {
 public:
  // The marker of a replaced file set aside while in use (RenameFile).
  static constexpr std::string_view kSetAsideMarker = ".replaced-";

  // Creates every missing directory of `path`, the last one included (a
  // trailing "/" is allowed), like "mkdir -p"; with a `base` (an existing
  // directory that `path` lies in), only those below `base`: nothing at or
  // above it is made or even tried. Each directory made is made durable at
  // once: its parent is synced (SyncDirectory) before the next one is made,
  // so a file installed inside cannot vanish with its directory after a
  // power loss. Ok when all of them exist afterwards as directories; a
  // failure (MakeDirectory, the directory's path) when one cannot be made or
  // a part of the path is a file (ENOTDIR), the sync's failure (naming the
  // parent), or EINVAL when `path` is not inside `base`. An empty path means
  // the current directory: ok.
  [[nodiscard]] static Status EnsureDirectoryPath(const std::string& path, const std::string& base = {});

  // True while another process has the file at `path` open, mapped, or
  // running as its program. Windows: the file cannot be opened without
  // sharing (ERROR_SHARING_VIOLATION; open handles of this process count
  // too). Linux, which has no share modes: looks through /proc/<pid>/fd, maps
  // and exe of every process it may inspect for the file's device and inode;
  // descriptors of this process are not counted, and processes of other users
  // that cannot be inspected are not seen. False when the file does not exist.
  static bool IsFileInUse(const std::string& path);

  // Puts the finished file `source` (beside `target`: a download) in place
  // of `target` through a TemporaryFile (os/TemporaryFile.h): its content
  // made durable, renamed over `target` (both on one file system), the
  // directory synced. The result's permission bits are InstallMode(target,
  // mode): no execute bit ever appears that neither `mode` nor the old target
  // had. On failure the target is left as it was, the source is removed and
  // the failed step's error is returned (EBUSY: a target in use that could
  // not be set aside); only a failed directory sync comes after the rename,
  // with the new file in place but not durable (os/TemporaryFile.h
  // ReplacedButNotDurable).
  [[nodiscard]] static Status InstallFile(const std::string& source, const std::string& target,
                                          std::optional<std::uint32_t> mode);

  // Renames `from` over `to` in one atomic step (both on one file system); a
  // symbolic link at `to` is replaced, not followed. Durable only once the
  // directory is synced. The error names `to`. TemporaryFile's step:
  // replace files through TemporaryFile.
  //
  // Where a file in use cannot be replaced (Windows: a running program, a
  // loaded library), `to` is first renamed aside to
  // "<to><kSetAsideMarker>XXXXXX", which is removed at once when nothing holds
  // it, else by a later run's clean-up (engine/files/OwnFiles.h); when even
  // that rename fails, errno is EBUSY and `to` is left as it was.
  [[nodiscard]] static Status RenameFile(const std::string& from, const std::string& to);

  // Whether RenameFile sets a target in use aside: true on Windows, where a
  // running program or a loaded library cannot be replaced otherwise; false
  // on Linux, where a rename replaces any file and whoever holds the old one
  // reads on from it. Pure; any thread.
  static bool SetsAsideFilesInUse();

  // Makes the renames, removals and new directories in `directory` durable (where the
  // system needs it: elsewhere a rename is durable by itself). A failure
  // when it cannot be done; nothing is undone.
  static Status SyncDirectory(const std::string& directory);

  // Removes a file (not a directory). Ok when it is gone afterwards, also
  // when it did not exist.
  static Status RemoveFile(const std::string& path);

  // What is at `path` (following links): nothing (it or a directory on its
  // way is missing), a directory, or something else; a failure (LookAt)
  // when the system cannot tell, which PathExists would take for nothing.
  enum class PathKind { Missing, Directory, Other };
  static Result<PathKind> KindOf(const std::string& path);

  // Whether something exists at `path` (following links); whether it is a directory.
  static bool PathExists(const std::string& path);
  static bool IsDirectory(const std::string& path);

  // The permission bits a file installed at `target` gets: `mode` when given
  // (its 0777 bits), else those of the regular file at `target` (0777 bits),
  // else 0644.
  static std::uint32_t InstallMode(const std::string& target, std::optional<std::uint32_t> mode);

  // Gives the regular file at `path` the permission bits `mode` (its 0777
  // bits) unless it has them already. A symbolic link is not followed (a
  // failure), so nothing outside the path itself is changed; a failure also
  // when the file is missing, not regular (the Open's error), or cannot be
  // changed (ChangeMode).
  [[nodiscard]] static Status SetMode(const std::string& path, std::uint32_t mode);

  // Whether this system can hold `name` as one component of a path (the name
  // of a file or a directory): never when it is empty, "." or "..", or holds
  // "/" or a NUL byte; where the system reserves more names or characters
  // (Windows: CON, NUL, COM1 and the like, a trailing dot or space, <>:"\|?*),
  // not those either. Pure; any thread.
  static bool CanHoldName(std::string_view name);

  // Whether `path` is a regular file with at least one execute bit set.
  static bool HasExecuteBit(const std::string& path);
};

}  // namespace updater
