#include "os/Sha256Digest.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <limits>

namespace updater {

namespace {

// The algorithm provider, opened once per process and kept: opening one is
// the expensive step, and a provider handle may be shared by threads.
BCRYPT_ALG_HANDLE Provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
      return BCRYPT_ALG_HANDLE{nullptr};
    return handle;
  }();
  return provider;
}

BCRYPT_HASH_HANDLE Hash(void* state) { return static_cast<BCRYPT_HASH_HANDLE>(state); }

}  // namespace

Sha256Digest::Sha256Digest() {
  const BCRYPT_ALG_HANDLE provider = Provider();
  BCRYPT_HASH_HANDLE hash = nullptr;
  // No object buffer given: the system allocates the hash object itself.
  if (provider != nullptr && BCRYPT_SUCCESS(BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0))) {
    state_ = hash;
  }
}

Sha256Digest::~Sha256Digest() { Drop(); }

void Sha256Digest::Drop() {
  if (state_ != nullptr) BCryptDestroyHash(Hash(state_));
  state_ = nullptr;
}

void Sha256Digest::Update(const void* bytes, std::size_t count) {
  auto* data = static_cast<unsigned char*>(const_cast<void*>(bytes));
  while (state_ != nullptr && count > 0) {
    const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(count, std::numeric_limits<ULONG>::max()));
    if (!BCRYPT_SUCCESS(BCryptHashData(Hash(state_), data, piece, 0))) Drop();
    data += piece;
    count -= piece;
  }
}

std::optional<Sha256Digest::Bytes> Sha256Digest::Finish() {
  if (state_ == nullptr) return std::nullopt;
  Bytes digest{};
  const bool finished = BCRYPT_SUCCESS(BCryptFinishHash(Hash(state_), digest.data(), kBytes, 0));
  Drop();
  if (!finished) return std::nullopt;
  return digest;
}

// CNG's hash objects are cheap to make from the provider kept open above.
std::optional<Sha256Digest::Bytes> Sha256Of(const void* bytes, std::size_t count) {
  Sha256Digest digest;
  digest.Update(bytes, count);
  return digest.Finish();
}

}  // namespace updater
