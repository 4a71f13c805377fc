// The digests a downloaded or unpacked file is checked against before it is
// installed: the manifest's MD5 and, when the entry names one, SHA-256.
#pragma once

#include <cstddef>
#include <string>

#include "engine/Md5Digest.h"

// What a content digest computation found, as lowercase hexadecimal text.
struct DigestTexts {
  std::string md5;     // 32 digits
  std::string sha256;  // 64 digits; empty when SHA-256 was not asked for
};

struct evp_md_ctx_st;

// Feeds one stream of bytes to MD5 (ours) and, when asked, SHA-256 (OpenSSL's
// EVP digest, whose assembly is twice as fast as libsodium's portable C on
// this class of machine). One object per stream and per thread at a time;
// Finish once.
class ContentDigests {
 public:
  explicit ContentDigests(bool withSha256);
  ~ContentDigests();
  ContentDigests(const ContentDigests&) = delete;
  ContentDigests& operator=(const ContentDigests&) = delete;

  void Update(const void* bytes, std::size_t count);
  DigestTexts Finish();

 private:
  Md5Digest md5_;
  evp_md_ctx_st* sha256_ = nullptr;  // null when SHA-256 is not computed
};

// True when `text` is 64 hexadecimal digits (either case).
bool IsSha256Text(const std::string& text);

// True when `computed` matches every expected digest that can be checked:
// `md5` when it is a digest text (IsDigestText), `sha256` when it is not
// empty; letters compared without regard to case. A `sha256` that was not
// computed never matches.
bool DigestsMatch(const DigestTexts& computed, const std::string& md5, const std::string& sha256);

// Both digests of the whole file at `path`, read in large blocks. Throws
// std::system_error when it cannot be opened or read, like FileDigest. Any
// thread.
DigestTexts FileContentDigests(const std::string& path);
