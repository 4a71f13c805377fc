/*
 * Computes a SHA-256 with an OpenSSL context owned through state_. A null state_ marks a digest
 * that failed or was finished: Update then does nothing and Finish returns nullopt.
 */
#include "os/Sha256Digest.h"

#include <openssl/evp.h>

namespace updater {

namespace {

EVP_MD_CTX* Context(void* state) { return static_cast<EVP_MD_CTX*>(state); }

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

}  // namespace updater
