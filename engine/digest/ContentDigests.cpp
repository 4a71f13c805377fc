/*
 * Computes MD5 and, when asked, SHA-256 over one stream, and compares the results with the
 * expected texts. Update runs MD5 on the calling thread; SHA-256 starts there too and moves to a
 * DigestRing thread once the stream is long enough. From then until Finish has joined that thread,
 * sha256_ must not be touched by the caller. A failure of SHA-256 clears sha256_ and leaves its
 * text empty, while MD5 goes on.
 */
#include "engine/digest/ContentDigests.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <system_error>

#include "engine/digest/DigestRing.h"
#include "os/File.h"

namespace updater {

ContentDigests::ContentDigests(bool withSha256, std::uint64_t threadAfterBytes, std::size_t chunkBytes)
    : threadAfterBytes_(threadAfterBytes), chunkBytes_(std::max<std::size_t>(chunkBytes, 1)) {
  // Without a state no SHA-256 is computed, and an entry that names one
  // never matches (DigestsMatch): nothing is installed unchecked.
  if (!withSha256) return;
  sha256_.reset(new (std::nothrow) Sha256Digest);
  // A failed allocation and a state that could not start both end as a null sha256_, the one sign
  // the other methods test.
  if (sha256_ != nullptr && sha256_->failed()) DropSha256();
}

void ContentDigests::DropSha256() { sha256_.reset(); }

ContentDigests::~ContentDigests() {
  sha256Thread_.reset();  // it uses sha256_
  DropSha256();
}

void ContentDigests::StartThread() {
  Sha256Digest* const context = sha256_.get();
  sha256Thread_ = DigestRing::TryStart(
      [context](const char* bytes, std::size_t count) {
        context->Update(bytes, count);
        // After a false the ring still takes chunks but digests no more, and its Finish reports
        // the failure.
        return !context->failed();
      },
      chunkBytes_);
  // Remembered so that later calls of Update do not try to make a thread again.
  threadRefused_ = sha256Thread_ == nullptr;
}

void ContentDigests::Update(const void* bytes, std::size_t count) {
  if (sha256_ != nullptr) {
    fed_ += count;
    // With the default 4 MiB and blocks of 1 MiB, the fifth call starts the thread. The first four
    // blocks are already in the state, so the thread simply continues it.
    if (fed_ > threadAfterBytes_ && !sha256Thread_ && !threadRefused_) StartThread();
    // Handed over first, so the thread digests while MD5 runs here.
    if (sha256Thread_) {
      sha256Thread_->Add(static_cast<const char*>(bytes), count);
    } else {
      sha256_->Update(bytes, count);
      if (sha256_->failed()) DropSha256();
    }
  }
  md5_.Update(bytes, count);
}

DigestTexts ContentDigests::Finish() {
  if (sha256Thread_) {
    // Waits until the remaining chunks are digested; only after this may sha256_ be used here
    // again.
    const bool digested = sha256Thread_->Finish();
    sha256Thread_.reset();
    if (!digested) DropSha256();
  }
  DigestTexts texts;
  texts.md5 = md5_.FinalHex();
  const std::optional<Sha256Digest::Bytes> digest = sha256_ != nullptr ? sha256_->Finish() : std::nullopt;
  if (digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    texts.sha256.reserve(64);
    for (const unsigned char byte : *digest) {
      // High half first: the byte 0xa7 becomes "a7".
      texts.sha256 += kHex[byte >> 4];
      texts.sha256 += kHex[byte & 15];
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
  // An `md5` that is no digest text is passed over, whereas any non-empty `sha256` must be met.
  if (IsDigestText(md5) && !SameDigest(computed.md5, md5)) return false;
  if (!sha256.empty() && (computed.sha256.empty() || !SameDigest(computed.sha256, sha256))) return false;
  return true;
}

DigestTexts FileContentDigests(const std::string& path) {
  File file;
  switch (file.Open(path, File::Access::ReadFollowing)) {
    case File::OpenResult::Opened:
      break;
    case File::OpenResult::Missing:
      throw std::system_error(ENOENT, std::generic_category(), "open " + path);
    case File::OpenResult::Unreadable:
      throw std::system_error(file.error().number(), std::generic_category(), "open " + path);
    case File::OpenResult::SymbolicLink:
    case File::OpenResult::Directory:
    case File::OpenResult::NotRegular:
      throw std::system_error(EISDIR, std::generic_category(), "open " + path);
  }
  file.AdviseSequential();
  constexpr std::size_t kReadBytes = 1u << 20;
  const std::unique_ptr<char[]> block = std::make_unique_for_overwrite<char[]>(kReadBytes);
  ContentDigests digests(true);
  for (;;) {
    const std::optional<std::size_t> got = file.Read(block.get(), kReadBytes);
    if (!got) throw std::system_error(errno, std::generic_category(), "read " + path);
    // Zero bytes mark the end, so an empty file gets the digests of an empty stream.
    if (*got == 0) break;
    digests.Update(block.get(), *got);
  }
  return digests.Finish();
}

}  // namespace updater
