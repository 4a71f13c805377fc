// MD5 (RFC 1321), written out here, with the digest as 32 lowercase hex digits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace updater {

// One object computes one digest: any number of Update calls, then FinalHex
// once. Not thread-safe; use one object per thread.
class Md5Digest {
 public:
  Md5Digest();
  virtual ~Md5Digest() = default;

  // Feeds `count` bytes (0 allowed).
  void Update(const void* bytes, std::size_t count);

  // Adds the padding and the length and returns the digest as 32 lowercase
  // hexadecimal characters, A's lowest byte first. Call once.
  std::string FinalHex();

 private:
  void Transform(const std::uint8_t block[64]);

  std::array<std::uint8_t, 64> buffer;  // input not yet processed (< one block)
  std::array<std::uint32_t, 2> count;   // bits so far, low word first, modulo 2^64
  std::array<std::uint32_t, 4> state;   // A, B, C, D
};

// The digest text of the whole content of the file at `path`, read in large
// blocks, never held whole. Throws std::system_error when the file cannot be opened
// (missing, a directory, unreadable) or a read fails. Any thread.
std::string FileDigest(const std::string& path);

// True when `text` is 32 hexadecimal digits (either case): a digest that can
// be checked.
bool IsDigestText(const std::string& text);

// True when two digest texts name the same digest: equal apart from the case
// of their letters.
bool SameDigest(const std::string& first, const std::string& second);

}  // namespace updater
