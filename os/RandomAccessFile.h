// One open file read and written at explicit offsets, for work on large files
// in pieces (the delta download's assembly, reading a local copy).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace updater {

// Owns its descriptor (closed by the destructor). Move-only. ReadAt and
// WriteAt use positioned calls, so several threads may use one object at the
// same time for disjoint ranges; Open, Close, Truncate and Sync belong to one
// thread while no other call runs.
class RandomAccessFile {
 public:
  enum class Mode {
    ReadOnly,         // an existing file, read only
    ReadWriteCreate,  // read-write, created (mode 0644 before umask) when missing
  };

  RandomAccessFile() = default;
  ~RandomAccessFile();
  RandomAccessFile(RandomAccessFile&& other) noexcept;
  RandomAccessFile& operator=(RandomAccessFile&& other) noexcept;
  RandomAccessFile(const RandomAccessFile&) = delete;
  RandomAccessFile& operator=(const RandomAccessFile&) = delete;

  // Opens `path` (the last part is not followed when it is a symbolic link)
  // and takes a non-blocking exclusive lock for ReadWriteCreate, so a second
  // updater on the same file is refused. False when it cannot be opened,
  // is not a regular file, or is locked by another.
  bool Open(const std::string& path, Mode mode);
  bool IsOpen() const { return fd_ >= 0; }
  void Close();

  // Reads up to `size` bytes at `offset`; the count read, smaller only at the
  // end of the file; -1 on a read error.
  std::int64_t ReadAt(std::uint64_t offset, void* data, std::size_t size) const;

  // Writes all `size` bytes at `offset`. False on any failure.
  bool WriteAt(std::uint64_t offset, const void* data, std::size_t size) const;

  // The current length; -1 on failure.
  std::int64_t Size() const;

  // Sets the length. False on failure.
  bool Truncate(std::uint64_t length) const;

  // Makes the content durable (fdatasync). False on failure.
  bool Sync() const;

 private:
  int fd_ = -1;
};

}  // namespace updater
