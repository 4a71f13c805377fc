/*
 * Computes MD5 and, on request, SHA-256 over the same stream of bytes, and compares the results
 * with the digests an entry names. Update may be called repeatedly, then Finish once;
 * FileContentDigests drives that sequence over a whole file. A SHA-256 step that fails leaves its
 * text empty instead of throwing, and DigestsMatch takes an empty text as a mismatch whenever a
 * SHA-256 is expected.
 */
#include "engine/ContentDigests.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include <openssl/evp.h>

#include "engine/FileDescriptor.h"

ContentDigests::ContentDigests(bool withSha256) {
  if (!withSha256) return;
  sha256_ = EVP_MD_CTX_new();
  // Without a context no SHA-256 is computed, and an entry that names one
  // never matches (DigestsMatch): nothing is installed unchecked.
  if (sha256_ != nullptr && EVP_DigestInit_ex(sha256_, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(sha256_);
    sha256_ = nullptr;
  }
}

ContentDigests::~ContentDigests() { EVP_MD_CTX_free(sha256_); }

void ContentDigests::Update(const void* bytes, std::size_t count) {
  md5_.Update(bytes, count);
  // After a failed update the digest would be wrong, so the context is dropped; later calls then
  // feed MD5 alone.
  if (sha256_ != nullptr && EVP_DigestUpdate(sha256_, bytes, count) != 1) {
    EVP_MD_CTX_free(sha256_);
    sha256_ = nullptr;
  }
}

DigestTexts ContentDigests::Finish() {
  DigestTexts texts;
  texts.md5 = md5_.FinalHex();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (sha256_ != nullptr && EVP_DigestFinal_ex(sha256_, digest, &length) == 1 && length == 32) {
    static constexpr char kHex[] = "0123456789abcdef";
    texts.sha256.reserve(64);
    for (unsigned int i = 0; i < length; ++i) {
      // High four bits first: the byte 0xaf becomes "a", then "f".
      texts.sha256 += kHex[digest[i] >> 4];
      texts.sha256 += kHex[digest[i] & 15];
    }
  }
  return texts;
}

bool IsSha256Text(const std::string& text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

bool DigestsMatch(const DigestTexts& computed, const std::string& md5, const std::string& sha256) {
  if (IsDigestText(md5) && !SameDigest(computed.md5, md5)) return false;
  if (!sha256.empty() && (computed.sha256.empty() || !SameDigest(computed.sha256, sha256))) return false;
  return true;
}

DigestTexts FileContentDigests(const std::string& path) {
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) throw std::system_error(errno, std::generic_category(), "open " + path);
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) throw std::system_error(errno, std::generic_category(), "stat " + path);
  // A directory can be opened read-only without an error, so the type is tested here. Everything
  // that is not a regular file is reported as EISDIR.
  if (!S_ISREG(status.st_mode)) throw std::system_error(EISDIR, std::generic_category(), "open " + path);
  constexpr std::size_t kReadBytes = 1u << 20;
  const std::unique_ptr<char[]> block = std::make_unique_for_overwrite<char[]>(kReadBytes);
  ContentDigests digests(true);
  for (;;) {
    const ssize_t got = ::read(file.get(), block.get(), kReadBytes);
    // A signal that arrives before any data was read is not a failure; the same read is made
    // again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::system_error(errno, std::generic_category(), "read " + path);
    if (got == 0) break;
    digests.Update(block.get(), static_cast<std::size_t>(got));
  }
  return digests.Finish();
}
