// Reading a file of the installation without ever opening anything that is
// not a regular file, and the identity that tells whether it changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace updater {

// What proves a file unchanged since it was last looked at: a rewrite moves
// the status-change time even when the size and the modification time are put
// back, and a replacement changes the inode. Times are nanoseconds since the
// epoch.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modifiedNs = 0;  // st_mtim
  std::int64_t changedNs = 0;   // st_ctim

  bool operator==(const FileIdentity&) const = default;
};

// What a path names, without following a final symbolic link.
enum class PathKind {
  Missing,       // nothing there, or a part of the path is not a directory
  Regular,       // a regular file
  SymbolicLink,  // a symbolic link (not followed, whatever it points to)
  Directory,
  Other,         // a FIFO, a socket, a device
  Unknown,       // the path could not be looked at (a permission problem, an I/O error)
};

// The kind of `path` (lstat) and, for a regular file, its identity. `error`
// receives errno for Unknown. Any thread.
PathKind LookAtPath(const std::string& path, FileIdentity* identity, int* error = nullptr);

// A regular file open for reading. Opening never blocks and never opens a
// FIFO, a device or a directory: the path is looked at first, then opened
// with O_NOFOLLOW | O_NONBLOCK, and the open file must still be the regular
// file that was looked at. One object per thread; move-only.
class RegularFile {
 public:
  enum class OpenResult { Opened, Missing, SymbolicLink, Directory, NotRegular, Unreadable };

  RegularFile() = default;
  ~RegularFile();
  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&& other) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  // Opens `path`; anything but Opened leaves the object closed. For
  // Unreadable, error() holds errno.
  OpenResult Open(const std::string& path);

  // Reads up to `size` bytes at the current position: the count read, 0 at
  // the end, -1 on a read error (error() holds errno). Interrupted reads are
  // retried.
  long Read(void* buffer, std::size_t size);

  // Announces a read from start to end (the kernel may read ahead further).
  void AdviseSequential();

  // The identity of the open file, as it was when it was opened.
  const FileIdentity& identity() const { return identity_; }
  int error() const { return error_; }
  bool isOpen() const { return fd_ >= 0; }
  void Close();

 private:
  int fd_ = -1;
  int error_ = 0;
  FileIdentity identity_;
};

}  // namespace updater
