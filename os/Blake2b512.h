// BLAKE2b-512 (RFC 7693, no key) from the system's crypto library, where it
// has one that is faster than the portable library's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace updater {

using Blake2b512Digest = std::array<std::uint8_t, 64>;

// The digest of `size` bytes at `data` into `digest`: on Linux OpenSSL's
// libcrypto (about twice libsodium's speed on the machines we measured). False,
// with `digest` unspecified, where the system has none (Windows: CNG offers no
// BLAKE2b) or it fails: the caller then computes the same digest with
// libsodium. Any thread (one reused context per thread).
bool SystemBlake2b512(const void* data, std::size_t size, Blake2b512Digest& digest);

}  // namespace updater
