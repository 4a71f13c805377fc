#include "os/Sha256Digest.h"

#include <openssl/evp.h>

namespace updater {

namespace {

EVP_MD_CTX* Context(void* state) { return static_cast<EVP_MD_CTX*>(state); }

// Fetched once for Sha256Of: the implicit fetch of EVP_sha256() at every
// EVP_DigestInit would look the algorithm up (under a lock) once a block.
const EVP_MD* FetchedSha256() {
  static EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return algorithm;
}

// Sha256Of's context, one per thread.
struct ThreadContext {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  ~ThreadContext() { EVP_MD_CTX_free(context); }
};

}  // namespace

Sha256Digest::Sha256Digest() {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context == nullptr) return;
  state_ = context;
  if (EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) Drop();
}

Sha256Digest::~Sha256Digest() { Drop(); }

void Sha256Digest::Drop() {
  // EVP_MD_CTX_free accepts null, so Drop may run again.
  EVP_MD_CTX_free(Context(state_));
  state_ = nullptr;
}

void Sha256Digest::Update(const void* bytes, std::size_t count) {
  if (state_ != nullptr && EVP_DigestUpdate(Context(state_), bytes, count) != 1) Drop();
}

std::optional<Sha256Digest::Bytes> Sha256Digest::Finish() {
  if (state_ == nullptr) return std::nullopt;
  Bytes digest{};
  unsigned int length = 0;
  const bool finished = EVP_DigestFinal_ex(Context(state_), digest.data(), &length) == 1 && length == kBytes;
  // Success frees the context too, so one object yields one digest.
  Drop();
  if (!finished) return std::nullopt;
  return digest;
}

std::optional<Sha256Digest::Bytes> Sha256Of(const void* bytes, std::size_t count) {
  const EVP_MD* algorithm = FetchedSha256();
  thread_local ThreadContext thread;
  if (algorithm == nullptr || thread.context == nullptr) return std::nullopt;
  Sha256Digest::Bytes digest{};
  unsigned int length = 0;
  if (EVP_DigestInit_ex2(thread.context, algorithm, nullptr) != 1 ||
      EVP_DigestUpdate(thread.context, bytes, count) != 1 ||
      EVP_DigestFinal_ex(thread.context, digest.data(), &length) != 1 || length != Sha256Digest::kBytes) {
    return std::nullopt;
  }
  return digest;
}

}  // namespace updater
