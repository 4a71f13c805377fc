#include "engine/install/PackedFile.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "engine/digest/ContentDigests.h"
#include "os/DiskSpace.h"
#include "os/File.h"
#include "os/FileSystem.h"
#include "os/TemporaryFile.h"

namespace updater {

namespace {

constexpr std::size_t kChunkSize = 256 * 1024;
// The largest value the 4-byte length field can hold, 4 GiB - 1.
constexpr std::uint64_t kLargestLength = 0xffffffffu;
// The most a deflate stream expands: 258 bytes from a 2-bit code, so about
// 1032 to 1; the slack covers the zlib header and a final block.
constexpr std::uint64_t kZlibLargestRatio = 1032;
constexpr std::uint64_t kZlibSlackBytes = 64;

// Returns the top 64-bit value instead of wrapping, because a wrapped product would be small and
// make UnpackFile refuse a sound file. For 10 packed bytes the result is 10 * 1032 + 64 = 10384.
std::uint64_t SaturatingProduct(std::uint64_t packed, std::uint64_t ratio) {
  if (packed > (std::numeric_limits<std::uint64_t>::max() - kZlibSlackBytes) / ratio) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return packed * ratio + kZlibSlackBytes;
}

bool Fail(PackError* error, const std::string& reason) {
  if (error) *error = PackError{reason, std::nullopt};
  return false;
}

// A local file's call failed: "<what>: <the system's words>", and its error.
bool Fail(PackError* error, const std::string& what, const SystemError& cause) {
  if (error) *error = PackError{what + ": " + cause.reason(), cause};
  errno = cause.number();
  return false;
}

// Opens the regular file at `path` for reading from start to end (a link is
// followed: an operator may pack one).
bool OpenRegularFile(const std::string& path, File* file, std::uint64_t* size, PackError* error) {
  switch (file->Open(path, File::Access::ReadFollowing)) {
    case File::OpenResult::Opened:
      break;
    case File::OpenResult::Missing:
    case File::OpenResult::Unreadable:
      return Fail(error, "cannot open " + path, file->error());
    case File::OpenResult::SymbolicLink:
    case File::OpenResult::Directory:
    case File::OpenResult::NotRegular:
      return Fail(error, "not a regular file: " + path);
  }
  file->AdviseSequential();
  *size = file->identity().size;
  return true;
}

// Creates the temporary the result is written to, beside `finalPath`.
bool CreateBeside(const std::string& finalPath, std::string_view marker, TemporaryFile* output, PackError* error) {
  const Status created = output->Create(finalPath, marker);
  return created || Fail(error, "cannot create a file beside " + finalPath, created.error());
}

bool CommitOutput(TemporaryFile& output, unsigned mode, PackError* error) {
  const Status committed = output.Commit(mode);
  // The reason as TemporaryFile's steps are named: "cannot flush <temporary>".
  return committed ||
         Fail(error, std::string("cannot ") + NameOf(committed.error().operation()) + " " + committed.error().path(),
              committed.error());
}

// Owns one zlib decompression state. It can't be copied, since zlib's internal state points back
// to its z_stream and two owners would free it twice. Check ready() before using stream().
class Inflater {
 public:
  Inflater() { ready_ = inflateInit(&stream_) == Z_OK; }
  ~Inflater() {
    // After a failed inflateInit there is no state to end.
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

// The compressing counterpart of Inflater, with the same ownership rules. Z_BEST_COMPRESSION
// spends packing time to get a smaller file.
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

bool UnpackFile(const std::string& packedPath, const std::string& targetPath, PackError* error,
                const std::string& expectedDigest, bool* digestMismatch, const std::string& expectedSha256,
                std::optional<std::uint32_t> mode) {
  if (digestMismatch != nullptr) *digestMismatch = false;
  const bool check = IsDigestText(expectedDigest) || !expectedSha256.empty();
  ContentDigests digests(!expectedSha256.empty());
  File packed;
  std::uint64_t packedSize = 0;
  if (!OpenRegularFile(packedPath, &packed, &packedSize, error)) return false;

  unsigned char lengthField[4];
  const Result<std::size_t> headerRead = packed.Read(lengthField, sizeof lengthField);
  if (!headerRead) return Fail(error, "cannot read " + packedPath, headerRead.error());
  if (*headerRead < 4) return Fail(error, "packed file shorter than its 4-byte length");
  const std::uint64_t expected =
      static_cast<std::uint64_t>(lengthField[0]) | static_cast<std::uint64_t>(lengthField[1]) << 8 |
      static_cast<std::uint64_t>(lengthField[2]) << 16 | static_cast<std::uint64_t>(lengthField[3]) << 24;
  if (expected == 0) return Fail(error, "packed file announces a length of 0");
  // Checked before anything is expanded: a small download must not fill the
  // disk with what its header claims.
  const std::uint64_t possible =
      SaturatingProduct(packedSize - std::min<std::uint64_t>(packedSize, 4), kZlibLargestRatio);
  if (expected > possible) {
    return Fail(error, std::string(kPackedLengthRefused) + " " + std::to_string(expected) +
                           " bytes, more than zlib makes of " + std::to_string(packedSize) + " packed bytes");
  }
  const std::size_t slash = targetPath.rfind('/');
  const std::optional<std::uint64_t> available = AvailableBytes(slash == std::string::npos ? "."
                                                                : slash == 0               ? "/"
                                                                             : targetPath.substr(0, slash));
  if (available && expected > *available) {
    return Fail(error, std::string(kPackedLengthRefused) + " " + std::to_string(expected) + " bytes, more than the " +
                           std::to_string(*available) + " bytes free");
  }

  const unsigned resultMode = FileSystem::InstallMode(targetPath, mode);
  TemporaryFile output;
  if (!CreateBeside(targetPath, ".unpack-", &output, error)) return false;

  Inflater inflater;
  if (!inflater.ready()) return Fail(error, "not enough memory to unpack");
  z_stream& stream = inflater.stream();
  const std::unique_ptr<unsigned char[]> in(new unsigned char[kChunkSize]);
  const std::unique_ptr<unsigned char[]> out(new unsigned char[kChunkSize]);

  std::uint64_t produced = 0;
  bool inputEnded = false;
  for (;;) {
    if (stream.avail_in == 0 && !inputEnded) {
      const Result<std::size_t> got = packed.Read(in.get(), kChunkSize);
      if (!got) return Fail(error, "cannot read " + packedPath, got.error());
      inputEnded = *got < kChunkSize;
      stream.next_in = in.get();
      stream.avail_in = static_cast<uInt>(*got);
    }
    stream.next_out = out.get();
    stream.avail_out = static_cast<uInt>(kChunkSize);
    const int status = inflate(&stream, Z_NO_FLUSH);
    const std::size_t chunk = kChunkSize - stream.avail_out;
    if (status == Z_NEED_DICT || status == Z_DATA_ERROR) return Fail(error, "damaged packed stream");
    if (status == Z_MEM_ERROR) return Fail(error, "not enough memory to unpack");
    produced += chunk;
    if (produced > expected) return Fail(error, "packed stream is longer than its announced length");
    if (chunk != 0) {
      if (const Status written = output.file().Write(out.get(), chunk); !written)
        return Fail(error, "cannot write beside " + targetPath, written.error());
    }
    if (check) digests.Update(out.get(), chunk);
    if (status == Z_STREAM_END) break;  // whatever follows the stream is ignored
    // Z_BUF_ERROR or no progress with all input consumed: the stream was cut short.
    if (stream.avail_in == 0 && inputEnded && chunk == 0) return Fail(error, "packed stream is truncated");
  }

  if (check && !DigestsMatch(digests.Finish(), expectedDigest, expectedSha256)) {
    if (digestMismatch != nullptr) *digestMismatch = true;
    return Fail(error, "unpacked content does not match its digest");
  }
  return CommitOutput(output, resultMode, error);
}

bool PackFile(const std::string& sourcePath, const std::string& packedPath, PackError* error) {
  File source;
  std::uint64_t size = 0;
  if (!OpenRegularFile(sourcePath, &source, &size, error)) return false;
  if (size == 0) return Fail(error, "an empty file cannot be packed");
  if (size > kLargestLength) return Fail(error, "file too large to pack (4 GiB or more)");

  TemporaryFile output;
  if (!CreateBeside(packedPath, ".pack-", &output, error)) return false;
  const unsigned char lengthField[4] = {static_cast<unsigned char>(size), static_cast<unsigned char>(size >> 8),
                                        static_cast<unsigned char>(size >> 16), static_cast<unsigned char>(size >> 24)};
  if (const Status written = output.file().Write(lengthField, sizeof lengthField); !written)
    return Fail(error, "cannot write beside " + packedPath, written.error());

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
      const Result<std::size_t> got = source.Read(in.get(), kChunkSize);
      if (!got) return Fail(error, "cannot read " + sourcePath, got.error());
      consumed += *got;
      if (*got < kChunkSize) flush = Z_FINISH;
      stream.next_in = in.get();
      stream.avail_in = static_cast<uInt>(*got);
    }
    stream.next_out = out.get();
    stream.avail_out = static_cast<uInt>(kChunkSize);
    status = deflate(&stream, flush);
    if (status == Z_STREAM_ERROR) return Fail(error, "compression failed");
    const std::size_t chunk = kChunkSize - stream.avail_out;
    if (chunk != 0) {
      if (const Status written = output.file().Write(out.get(), chunk); !written)
        return Fail(error, "cannot write beside " + packedPath, written.error());
    }
  }
  // The length field was taken before reading; a file that changed meanwhile
  // would give a packed file that lies about its length.
  if (consumed != size) return Fail(error, "source changed while it was packed: " + sourcePath);

  return CommitOutput(output, 0644, error);
}

}  // namespace updater
