#include "engine/ContentDigests.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "engine/FileDescriptor.h"
#include "engine/SodiumLibrary.h"

ContentDigests::ContentDigests(bool withSha256) : withSha256_(withSha256 && SodiumReady()) {
  if (withSha256_) crypto_hash_sha256_init(&sha256_);
}

void ContentDigests::Update(const void* bytes, std::size_t count) {
  md5_.Update(bytes, count);
  if (withSha256_) crypto_hash_sha256_update(&sha256_, static_cast<const unsigned char*>(bytes), count);
}

DigestTexts ContentDigests::Finish() {
  DigestTexts texts;
  texts.md5 = md5_.FinalHex();
  if (withSha256_) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&sha256_, digest);
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    texts.sha256 = hex;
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
  if (!S_ISREG(status.st_mode)) throw std::system_error(EISDIR, std::generic_category(), "open " + path);
  constexpr std::size_t kReadBytes = 1u << 20;
  const std::unique_ptr<char[]> block = std::make_unique_for_overwrite<char[]>(kReadBytes);
  ContentDigests digests(true);
  for (;;) {
    const ssize_t got = ::read(file.get(), block.get(), kReadBytes);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::system_error(errno, std::generic_category(), "read " + path);
    if (got == 0) break;
    digests.Update(block.get(), static_cast<std::size_t>(got));
  }
  return digests.Finish();
}
