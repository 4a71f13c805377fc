// An open file of the updater's own (a partial download, a temporary), by
// descriptor, with the calls the engine needs and nothing more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace updater {

// Owns one descriptor and closes it when it goes (a close error is ignored).
// Opening never follows a symbolic link in the last part of the path: a link
// where our own file should be fails the open (ELOOP) instead of leading the
// writes elsewhere. Every read and write handles short counts and EINTR and
// reports a plain true or false (errno as left by the failing call).
//
// Move-only; one object is used by one thread at a time, except that ReadAt
// may run on a second thread while the first writes (the digest reading back
// behind the writer).
class File {
 public:
  enum class Access {
    Read,             // read only; must exist
    ReadWrite,        // must exist
    ReadWriteCreate,  // made (0644 before the umask) when missing
  };

  File() = default;
  ~File() { Close(); }
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Invalid (valid() false) when it cannot be opened.
  static File Open(const std::string& path, Access access);
  // A new file named after `pattern`, whose last six characters "XXXXXX" are
  // replaced by the chosen ones (mkostemp: made exclusively, so never through
  // a link); `pattern` receives the name. Invalid when none can be made.
  static File CreateTemporary(std::string& pattern);

  bool valid() const { return fd_ >= 0; }
  void Close();

  // An exclusive lock held until the file is closed, without waiting: false
  // when another open file (another updater) holds one.
  bool TryLock();

  std::optional<std::uint64_t> Size() const;
  // The permission bits (07777).
  std::optional<unsigned> Permissions() const;
  bool SetPermissions(unsigned bits);

  // Exactly `size` bytes at `offset`; false on an error or an early end.
  bool ReadAt(void* data, std::size_t size, std::uint64_t offset) const;
  bool WriteAt(const void* data, std::size_t size, std::uint64_t offset);
  // At the current position (the end, after SeekToEnd), moving it on.
  bool Append(const void* data, std::size_t size);
  bool SeekToEnd();
  bool Truncate(std::uint64_t length);

  // Copies `length` bytes of `from` at `fromOffset` into this file at
  // `toOffset`: in the kernel (copy_file_range) where the file systems allow,
  // through a buffer of `bufferBytes` otherwise. False on an error or when
  // `from` ends early.
  bool CopyFrom(const File& from, std::uint64_t fromOffset, std::uint64_t toOffset, std::uint64_t length,
                std::size_t bufferBytes);
  // Starts writing out a range (a hint: errors show in Sync).
  void StartWriteOut(std::uint64_t offset, std::uint64_t length);
  // fsync: the data and size are durable.
  bool Sync();

 private:
  explicit File(int fd) : fd_(fd) {}

  int fd_ = -1;
};

}  // namespace updater
