#include "os/Blake2b512.h"

#include <openssl/evp.h>

namespace updater {

namespace {

// Fetched once: an implicit fetch at every EVP_DigestInit would take a lock
// per block of a delta plan.
const EVP_MD* Algorithm() {
  static EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "BLAKE2B-512", nullptr);
  return algorithm;
}

// One context per thread, reused for every digest the thread computes.
struct ThreadContext {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  ~ThreadContext() { EVP_MD_CTX_free(context); }
};

}  // namespace

bool SystemBlake2b512(const void* data, std::size_t size, Blake2b512Digest& digest) {
  const EVP_MD* algorithm = Algorithm();
  thread_local ThreadContext thread;
  if (algorithm == nullptr || thread.context == nullptr) return false;
  unsigned int length = 0;
  return EVP_DigestInit_ex2(thread.context, algorithm, nullptr) == 1 &&
         EVP_DigestUpdate(thread.context, data, size) == 1 &&
         EVP_DigestFinal_ex(thread.context, digest.data(), &length) == 1 && length == digest.size();
}

}  // namespace updater
