#include "engine/install/PackedFile.h"

#include "engine/digest/ContentDigests.h"
#include "engine/files/FileDescriptor.h"
#include "os/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

namespace updater {

namespace {

constexpr std::size_t kChunkSize = 256 * 1024;
constexpr std::uint64_t kLargestLength = 0xffffffffu;

bool Fail(std::string* error, const std::string& reason) {
  if (error) *error = reason;
  return false;
}

std::string SystemReason(const std::string& what, int code) { return what + ": " + std::strerror(code); }

// A file created beside `finalPath` that takes its place on Commit and is
// removed otherwise, so a failure never leaves a half-written file behind and
// never touches what is at `finalPath`.
class TemporaryFile {
 public:
  TemporaryFile(const std::string& finalPath, const char* suffix)
      : finalPath_(finalPath), path_(finalPath + suffix + "XXXXXX") {
    fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
    if (fd_ < 0) {
      creationError_ = errno;
      path_.clear();
    }
  }
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  bool created() const { return fd_ >= 0; }
  int creationError() const { return creationError_; }
  int fd() const { return fd_; }

  // Gives the file its permission bits, makes its content durable and renames
  // it over the final path.
  bool Commit(mode_t mode, std::string* error) {
    if (::fchmod(fd_, mode) != 0) return Fail(error, SystemReason("cannot set permissions of " + path_, errno));
    if (::fsync(fd_) != 0) return Fail(error, SystemReason("cannot write " + path_, errno));
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return Fail(error, SystemReason("cannot write " + path_, errno));
    if (::rename(path_.c_str(), finalPath_.c_str()) != 0)
      return Fail(error, SystemReason("cannot rename over " + finalPath_, errno));
    path_.clear();
    SyncDirectory();
    return true;
  }

 private:
  // Makes the rename itself durable; a failure here undoes nothing.
  void SyncDirectory() const {
    const std::size_t slash = finalPath_.rfind('/');
    const std::string directory =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : finalPath_.substr(0, slash));
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      ::fsync(fd);
      ::close(fd);
    }
  }

  std::string finalPath_;
  std::string path_;
  int fd_ = -1;
  int creationError_ = 0;
};

// Reads up to `size` bytes, fewer only at the end of the file; -1 on error.
ssize_t ReadFully(int fd, void* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, static_cast<char*>(data) + done, size - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

// False with errno set when the data could not all be written (a full disk).
bool WriteFully(int fd, const void* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t wrote = ::write(fd, static_cast<const char*>(data) + done, size - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

bool OpenRegularFile(const std::string& path, FileDescriptor* file, std::uint64_t* size, std::string* error) {
  FileDescriptor opened(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!opened.valid()) return Fail(error, SystemReason("cannot open " + path, errno));
  struct stat status {};
  if (::fstat(opened.get(), &status) != 0) return Fail(error, SystemReason("cannot read " + path, errno));
  if (!S_ISREG(status.st_mode)) return Fail(error, "not a regular file: " + path);
  ::posix_fadvise(opened.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  *size = static_cast<std::uint64_t>(status.st_size);
  *file = std::move(opened);
  return true;
}

class Inflater {
 public:
  Inflater() { ready_ = inflateInit(&stream_) == Z_OK; }
  ~Inflater() {
    if (ready_) inflateEnd(&stream_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  bool ready() const { return ready_; }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  bool ready_ = false;
};

class Deflater {
 public:
  Deflater() { ready_ = deflateInit(&stream_, Z_BEST_COMPRESSION) == Z_OK; }
  ~Deflater() {
    if (ready_) deflateEnd(&stream_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  bool ready() const { return ready_; }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  bool ready_ = false;
};

}  // namespace

bool UnpackFile(const std::string& packedPath, const std::string& targetPath, std::string* error,
                const std::string& expectedDigest, bool* digestMismatch, const std::string& expectedSha256,
                std::optional<std::uint32_t> mode) {
  if (digestMismatch != nullptr) *digestMismatch = false;
  const bool check = IsDigestText(expectedDigest) || !expectedSha256.empty();
  ContentDigests digests(!expectedSha256.empty());
  FileDescriptor packed;
  std::uint64_t packedSize = 0;
  if (!OpenRegularFile(packedPath, &packed, &packedSize, error)) return false;

  unsigned char lengthField[4];
  const ssize_t headerRead = ReadFully(packed.get(), lengthField, sizeof lengthField);
  if (headerRead < 0) return Fail(error, SystemReason("cannot read " + packedPath, errno));
  if (headerRead < 4) return Fail(error, "packed file shorter than its 4-byte length");
  const std::uint64_t expected = static_cast<std::uint64_t>(lengthField[0]) |
                                 static_cast<std::uint64_t>(lengthField[1]) << 8 |
                                 static_cast<std::uint64_t>(lengthField[2]) << 16 |
                                 static_cast<std::uint64_t>(lengthField[3]) << 24;
  if (expected == 0) return Fail(error, "packed file announces a length of 0");

  const auto resultMode = static_cast<mode_t>(FileSystem::InstallMode(targetPath, mode));
  TemporaryFile output(targetPath, ".unpack-");
  if (!output.created())
    return Fail(error, SystemReason("cannot create a file beside " + targetPath, output.creationError()));

  Inflater inflater;
  if (!inflater.ready()) return Fail(error, "not enough memory to unpack");
  z_stream& stream = inflater.stream();
  const std::unique_ptr<unsigned char[]> in(new unsigned char[kChunkSize]);
  const std::unique_ptr<unsigned char[]> out(new unsigned char[kChunkSize]);

  std::uint64_t produced = 0;
  bool inputEnded = false;
  for (;;) {
    if (stream.avail_in == 0 && !inputEnded) {
      const ssize_t got = ReadFully(packed.get(), in.get(), kChunkSize);
      if (got < 0) return Fail(error, SystemReason("cannot read " + packedPath, errno));
      inputEnded = static_cast<std::size_t>(got) < kChunkSize;
      stream.next_in = in.get();
      stream.avail_in = static_cast<uInt>(got);
    }
    stream.next_out = out.get();
    stream.avail_out = static_cast<uInt>(kChunkSize);
    const int status = inflate(&stream, Z_NO_FLUSH);
    const std::size_t chunk = kChunkSize - stream.avail_out;
    if (status == Z_NEED_DICT || status == Z_DATA_ERROR) return Fail(error, "damaged packed stream");
    if (status == Z_MEM_ERROR) return Fail(error, "not enough memory to unpack");
    produced += chunk;
    if (produced > expected) return Fail(error, "packed stream is longer than its announced length");
    if (chunk != 0 && !WriteFully(output.fd(), out.get(), chunk))
      return Fail(error, SystemReason("cannot write beside " + targetPath, errno));
    if (check) digests.Update(out.get(), chunk);
    if (status == Z_STREAM_END) break;  // whatever follows the stream is ignored
    // Z_BUF_ERROR or no progress with all input consumed: the stream was cut short.
    if (stream.avail_in == 0 && inputEnded && chunk == 0) return Fail(error, "packed stream is truncated");
  }

  if (check && !DigestsMatch(digests.Finish(), expectedDigest, expectedSha256)) {
    if (digestMismatch != nullptr) *digestMismatch = true;
    return Fail(error, "unpacked content does not match its digest");
  }
  return output.Commit(resultMode, error);
}

bool PackFile(const std::string& sourcePath, const std::string& packedPath, std::string* error) {
  FileDescriptor source;
  std::uint64_t size = 0;
  if (!OpenRegularFile(sourcePath, &source, &size, error)) return false;
  if (size == 0) return Fail(error, "an empty file cannot be packed");
  if (size > kLargestLength) return Fail(error, "file too large to pack (4 GiB or more)");

  TemporaryFile output(packedPath, ".pack-");
  if (!output.created())
    return Fail(error, SystemReason("cannot create a file beside " + packedPath, output.creationError()));
  const unsigned char lengthField[4] = {
      static_cast<unsigned char>(size), static_cast<unsigned char>(size >> 8),
      static_cast<unsigned char>(size >> 16), static_cast<unsigned char>(size >> 24)};
  if (!WriteFully(output.fd(), lengthField, sizeof lengthField))
    return Fail(error, SystemReason("cannot write beside " + packedPath, errno));

  Deflater deflater;
  if (!deflater.ready()) return Fail(error, "not enough memory to pack");
  z_stream& stream = deflater.stream();
  const std::unique_ptr<unsigned char[]> in(new unsigned char[kChunkSize]);
  const std::unique_ptr<unsigned char[]> out(new unsigned char[kChunkSize]);

  std::uint64_t consumed = 0;
  int flush = Z_NO_FLUSH;
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    if (stream.avail_in == 0 && flush == Z_NO_FLUSH) {
      const ssize_t got = ReadFully(source.get(), in.get(), kChunkSize);
      if (got < 0) return Fail(error, SystemReason("cannot read " + sourcePath, errno));
      consumed += static_cast<std::uint64_t>(got);
      if (static_cast<std::size_t>(got) < kChunkSize) flush = Z_FINISH;
      stream.next_in = in.get();
      stream.avail_in = static_cast<uInt>(got);
    }
    stream.next_out = out.get();
    stream.avail_out = static_cast<uInt>(kChunkSize);
    status = deflate(&stream, flush);
    if (status == Z_STREAM_ERROR) return Fail(error, "compression failed");
    const std::size_t chunk = kChunkSize - stream.avail_out;
    if (chunk != 0 && !WriteFully(output.fd(), out.get(), chunk))
      return Fail(error, SystemReason("cannot write beside " + packedPath, errno));
  }
  // The length field was taken before reading; a file that changed meanwhile
  // would give a packed file that lies about its length.
  if (consumed != size) return Fail(error, "source changed while it was packed: " + sourcePath);

  return output.Commit(0644, error);
}

}  // namespace updater
