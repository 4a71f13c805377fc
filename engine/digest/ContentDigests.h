// The digests a downloaded or unpacked file is checked against before it is
// installed: the manifest's MD5 and, when the entry names one, SHA-256.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/digest/DigestRing.h"
#include "engine/digest/Md5Digest.h"
#include "os/Sha256Digest.h"

namespace updater {

// What a content digest computation found, as lowercase hexadecimal text.
struct DigestTexts {
  std::string md5;     // 32 digits
  std::string sha256;  // 64 digits; empty when SHA-256 was not asked for
};

// Feeds one stream of bytes to MD5 (ours) and, when asked, SHA-256 (the
// system's, os/Sha256Digest.h).
//
// Threads: one object per stream, used by one thread at a time (Update and
// Finish may come from different threads when the caller hands the stream
// over with the usual synchronisation); Finish once. Once a stream has passed
// `threadAfterBytes`, SHA-256 moves to a thread of the object's own: Update
// copies the bytes into a ring (DigestRing) of `kRingChunks` chunks of
// `chunkBytes` and the thread digests them while the caller goes on with MD5, waiting only
// when the ring is full. On two cores a large file is then digested in about
// the time of SHA-256 alone instead of both digests one after the other;
// smaller streams never start a thread. When no thread can be made the
// digest is computed on the calling thread as before. Finish (or the
// destructor) waits for the thread; the texts are the same either way.
//
// Memory: the ring (kRingChunks * chunkBytes, 4 MiB by default) once the
// thread has started, nothing in proportion to the stream.
//
// Failure: when SHA-256 cannot be started or fed, no SHA-256 is given
// and an entry that names one never matches (DigestsMatch): nothing is
// installed unchecked.
class ContentDigests {
 public:
  static constexpr std::uint64_t kThreadAfterBytes = 4u << 20;
  static constexpr std::size_t kChunkBytes = 1u << 20;
  static constexpr std::size_t kRingChunks = DigestRing::kRingChunks;

  // `threadAfterBytes` and `chunkBytes` (at least 1) are for tests: 0 starts
  // the thread with the first byte, UINT64_MAX never.
  explicit ContentDigests(bool withSha256, std::uint64_t threadAfterBytes = kThreadAfterBytes,
                          std::size_t chunkBytes = kChunkBytes);
  ~ContentDigests();
  ContentDigests(const ContentDigests&) = delete;
  ContentDigests& operator=(const ContentDigests&) = delete;

  void Update(const void* bytes, std::size_t count);
  DigestTexts Finish();

  // Whether SHA-256 is being computed on the object's own thread (tests).
  bool threaded() const { return sha256Thread_ != nullptr; }

 private:
  void StartThread();
  void DropSha256();

  Md5Digest md5_;
  std::unique_ptr<Sha256Digest> sha256_;  // null when SHA-256 is not computed
  // The bytes fed so far; the thread starts once they pass threadAfterBytes_.
  std::uint64_t fed_ = 0;
  const std::uint64_t threadAfterBytes_;
  const std::size_t chunkBytes_;
  bool threadRefused_ = false;  // no thread could be made: inline from then on
  // While it exists, sha256_ belongs to its thread.
  std::unique_ptr<DigestRing> sha256Thread_;
};

// True when `text` is 64 hexadecimal digits (either case).
bool IsSha256Text(const std::string& text);

// True when `computed` matches every expected digest that can be checked:
// `md5` when it is a digest text (IsDigestText), `sha256` when it is not
// empty; letters compared without regard to case. A `sha256` that was not
// computed never matches.
bool DigestsMatch(const DigestTexts& computed, const std::string& md5, const std::string& sha256);

// Both digests of the whole regular file at `path` (a link is followed: an
// operator's release may hold one), read in large blocks. Throws
// std::system_error when it cannot be opened, is not a regular file, or a
// read fails. Any thread.
DigestTexts FileContentDigests(const std::string& path);

}  // namespace updater
