// SHA-256 from the system's cryptography library: OpenSSL's libcrypto on
// Linux, CNG (bcrypt) on Windows. Both use the processor's SHA instructions
// where it has them, several times the speed of a portable implementation
// (measured: 1,027 against 197 MB/s on a processor with them), and a file's
// digest is on the path of every install that names one.
#pragma once

#include <array>
#include <cstddef>
#include <optional>

namespace updater {

// One stream of bytes. Threads: an object is used by one thread at a time
// (it may be handed to another with the usual synchronisation). Failure: when
// the library cannot start or feed the digest the object is failed() from
// then on and Finish gives nothing, so a caller never takes a partial digest
// for a whole one.
class Sha256Digest {
 public:
  static constexpr std::size_t kBytes = 32;
  using Bytes = std::array<unsigned char, kBytes>;

  Sha256Digest();
  ~Sha256Digest();
  Sha256Digest(const Sha256Digest&) = delete;
  Sha256Digest& operator=(const Sha256Digest&) = delete;

  bool failed() const { return state_ == nullptr; }

  void Update(const void* bytes, std::size_t count);

  // The digest of everything fed; nothing when failed. Once: the object is
  // failed() afterwards.
  std::optional<Bytes> Finish();

 private:
  void Drop();

  void* state_ = nullptr;  // the library's context; null once failed or finished
};

// The digest of `count` bytes in one call, for many small inputs (the blocks
// of a delta plan): each thread keeps one library context and reuses it.
// Nothing when the library fails, as Finish. Any thread.
std::optional<Sha256Digest::Bytes> Sha256Of(const void* bytes, std::size_t count);

}  // namespace updater
