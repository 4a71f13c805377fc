// The one open-file class: every file the updater reads or writes goes
// through it (the client's files, the partial downloads, the state files, the
// log). Not for replacing a file: use TemporaryFile (os/TemporaryFile.h)
// when the new content takes the place of another file, so that a crash or a
// failure leaves the old one whole. Not for directories (os/FileSystem.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "os/SystemError.h"

namespace updater {

// What proves a file unchanged since it was last looked at: a rewrite moves
// the status-change time even when the size and the modification time are put
// back, and a replacement changes the file's number. Times are nanoseconds
// since the epoch. `device` and `inode` are the file's place (device and inode
// number; on a system without them the volume and the file's index there).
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
  Other,    // a FIFO, a socket, a device
  Unknown,  // the path could not be looked at (a permission problem, an I/O error)
};

// The kind of `path` (never following a final link) and, for a regular file,
// its identity. `error` receives the error number for Unknown. Any thread.
PathKind LookAtPath(const std::string& path, FileIdentity* identity, int* error = nullptr);

// Owns one open file and closes it when it goes. Opening never follows a
// symbolic link in the last part of the path (except ReadFollowing and
// ReadStream, for paths an operator names) and never waits: a FIFO, a device
// or a directory is refused before anything is read or written, so a link or
// a FIFO put where a file of ours belongs can neither lead the writes
// elsewhere nor hang the run.
//
// Every call handles short counts and retries an interrupted one (EINTR). A
// failing call returns the SystemError (os/SystemError.h): the operation, the
// file's path, the error number (ENOSPC for a full disk, on every system: on
// Windows the system's codes are mapped to these numbers) and the system's
// own words; it leaves the number in errno too. The test seam
// (os/FileFaults.h) can fail each kind of call.
//
// Threads: move-only; one object is used by one thread at a time, except that
// the positioned calls (ReadAt, ReadExactlyAt, WriteAt) may run on several
// threads at once for ranges that do not overlap (the digest reading back
// behind the writer, the delta's range fetchers).
class File {
 public:
  enum class Access {
    Read,             // an existing regular file, read only
    ReadWrite,        // an existing regular file
    ReadWriteCreate,  // made (0644 before the umask) when missing
    Append,           // write only, every write at the end; made (0644) when missing (a log)
    ReadFollowing,    // an existing regular file, read only, following links (the operators' tools)
    ReadStream,       // read only, following links, whatever it is but a directory: a FIFO or pipe
                      // is read to its end (the open waits for a writer)
  };
  enum class OpenResult {
    Opened,
    Missing,       // nothing at the path (or a part of it is not a directory)
    SymbolicLink,  // a link where the file should be (never followed)
    Directory,
    NotRegular,  // a FIFO, socket or device: never read, never waited on
    Unreadable,  // could not be opened: error() holds the error number
  };

  File() = default;
  ~File() { Close(); }
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens `path`, closing what this object had open first; anything but
  // Opened leaves it closed. For Read the path is looked at first (a FIFO or
  // device is never opened at all) and the open file must be the regular file
  // that was looked at.
  OpenResult Open(const std::string& path, Access access);
  // A new file named after `pattern`, whose last six characters "XXXXXX" are
  // replaced by the chosen ones: made exclusively, so never through a link,
  // readable and writable by the owner only. `pattern` receives the name.
  // False (errno set) when none can be made. Used by TemporaryFile.
  [[nodiscard]] Status CreateTemporary(std::string& pattern);

  bool IsOpen() const { return handle_ != kClosed; }
  // A failure when the system reported a late write error while closing.
  Status Close();
  // Why the last Open gave anything but Opened (Missing: ENOENT, SymbolicLink:
  // ELOOP, Directory: EISDIR, NotRegular: EINVAL "not a regular file",
  // Unreadable: the system's error), or why the last CreateTemporary, TryLock
  // or Lock failed. Number 0 before any failure.
  const SystemError& error() const { return error_; }
  // The path this file was opened (or created) at.
  const std::string& path() const { return path_; }
  // The open file's identity as it was when it was opened (nothing for a
  // file from CreateTemporary; for a stream only its place).
  const FileIdentity& identity() const { return identity_; }

  // An exclusive lock held until the file is closed. TryLock does not wait:
  // a failure (EWOULDBLOCK) when another open file (another updater) holds
  // one. Lock waits for it.
  [[nodiscard]] Status TryLock();
  [[nodiscard]] Status Lock();

  Result<std::uint64_t> Size() const;
  // The permission bits (07777); where the system has none, what it shows
  // of them.
  Result<unsigned> Permissions() const;
  [[nodiscard]] Status SetPermissions(unsigned bits);

  // At the current position, which moves on: up to `size` bytes, fewer only
  // at the end (0 there).
  Result<std::size_t> Read(void* data, std::size_t size);
  // All `size` bytes.
  [[nodiscard]] Status Write(const void* data, std::size_t size);

  // At `offset`, leaving the current position alone: up to `size` bytes,
  // fewer only at the end.
  Result<std::size_t> ReadAt(std::uint64_t offset, void* data, std::size_t size) const;
  // Exactly `size` bytes; an early end fails as a read (EIO, "the file ends
  // early").
  [[nodiscard]] Status ReadExactlyAt(std::uint64_t offset, void* data, std::size_t size) const;
  [[nodiscard]] Status WriteAt(std::uint64_t offset, const void* data, std::size_t size);

  [[nodiscard]] Status SeekToEnd();
  [[nodiscard]] Status Truncate(std::uint64_t length);

  // Copies `length` bytes of `from` at `fromOffset` into this file at
  // `toOffset`: in the kernel where the file systems allow, through a buffer
  // of `bufferBytes` otherwise. Fails on an error or when `from` ends early.
  [[nodiscard]] Status CopyFrom(const File& from, std::uint64_t fromOffset, std::uint64_t toOffset,
                                std::uint64_t length, std::size_t bufferBytes);

  // Announces a read from start to end (the system may read ahead further).
  void AdviseSequential();
  // Starts writing out a range (a hint: errors show in Sync).
  void StartWriteOut(std::uint64_t offset, std::uint64_t length);
  // The data and the size are durable once this returns ok.
  [[nodiscard]] Status Sync();

 private:
  static constexpr std::intptr_t kClosed = -1;

  // What Open answers, before opening anything, for a path of `kind`;
  // nothing for a regular file, which is opened.
  static std::optional<OpenResult> RefusalOf(PathKind kind);
  // Remembers (in error_, and errno) why Open answers `result`, with the
  // error `number` (0: the one that stands for `result`); returns `result`.
  OpenResult Refuse(OpenResult result, int number = 0);
  // The failure of `operation` on this file with the error `number`.
  SystemError ErrorOf(FileOperation operation, int number) const;

  std::intptr_t handle_ = kClosed;  // a descriptor, or the system's handle where it has those
  // Where Read and Write go on a system whose positioned calls move the
  // file's own position (Windows); unused where they leave it alone.
  std::uint64_t position_ = 0;
  std::string path_;
  SystemError error_{FileOperation::Open, {}, 0, {}};
  FileIdentity identity_;
};

// What ReadWholeFile found.
enum class WholeFileRead {
  Read,        // `*content` holds the whole file
  Missing,     // nothing is at the path
  Unreadable,  // a link, not a regular file, larger than `maxBytes`, or a read error
};

// Reads the whole regular file at `path` (opened as File::Access::Read: a
// link or a FIFO is refused, never followed or waited on) when it holds at
// most `maxBytes`. For Unreadable, `error` (when given) receives why: the
// failed open or read with the system's error, or what was found when the
// file was looked at (LookAt: "a symbolic link", "not a regular file",
// "larger than N bytes"). Any thread. For small files of the updater's own
// (state files, the check cache).
WholeFileRead ReadWholeFile(const std::string& path, std::size_t maxBytes, std::string* content,
                            std::optional<SystemError>* error = nullptr);

// ReadWholeFile's `error` in a few English words, as the state files' lines
// show it: "cannot open: <the system's words>", "cannot read: ...", or what
// was found ("a symbolic link", "not a regular file", "larger than N bytes").
std::string ShortReasonOf(const SystemError& error);

}  // namespace updater
