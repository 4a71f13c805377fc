// The packed file format: a 4-byte little-endian length L, then one zlib
// stream (RFC 1950) of the original file. Bytes after the stream are ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "os/SystemError.h"

namespace updater {

// Expands the packed file at `packedPath` into `targetPath`. The output is
// written to a temporary file beside the target, then renamed over it, so on
// failure the old target is left exactly as it was and no temporary remains.
// Streams: memory use does not depend on the file sizes. The result is the
// bytes the stream produced: at most L (more is a failure, fewer is accepted
// and the target holds what was produced). Fails (false) on: a missing or
// unreadable packed file, one shorter than 4 bytes, L = 0, an L larger than
// zlib can make of the packed bytes (1032 to 1) or than the free space beside
// the target (both refused before anything is written; the reason begins
// with kPackedLengthRefused), a damaged stream, a stream that would produce
// more than L bytes, any write failure (a full disk).
// `error`, when given, receives why (PackError). Any thread; calls share
// nothing.
//
// When `expectedDigest` is a digest text (32 hex digits, either case), and
// when `expectedSha256` is not empty, the expanded content is checked against
// it before it replaces the target; a mismatch is a failure that sets
// `*digestMismatch` (when given) and leaves the target as it was.
//
// The result's permission bits are `mode` when given, else those of the old
// target, else 0644 (FileSystem::InstallMode): no execute bit is added.
inline constexpr const char* kPackedLengthRefused = "announced length";

// Why UnpackFile or PackFile failed.
struct PackError {
  // A short English reason: "damaged packed stream", "cannot write beside
  // <target>: No space left on device".
  std::string reason;
  // When a call on a local file failed (open, read, write, sync, rename):
  // that call's error, with the system's words. Empty for a refused or
  // damaged packed file.
  std::optional<SystemError> cause;
};

bool UnpackFile(const std::string& packedPath, const std::string& targetPath, PackError* error = nullptr,
                const std::string& expectedDigest = "", bool* digestMismatch = nullptr,
                const std::string& expectedSha256 = "", std::optional<std::uint32_t> mode = std::nullopt);

// Writes the packed form of `sourcePath` to `packedPath` (via a temporary file
// and a rename). The source must be 1 byte to 4 GiB - 1 long. For operators'
// tooling and tests. False with `error` set on failure.
bool PackFile(const std::string& sourcePath, const std::string& packedPath, PackError* error = nullptr);

}  // namespace updater
