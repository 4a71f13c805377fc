#include "engine/digest/ContentDigests.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "os/File.h"

namespace updater {

// The digesting end of the ring: the caller fills the chunks in turn and
// hands each one over; the thread digests them in the same order and hands
// them back. A chunk's bytes belong to the caller until it is handed over and
// to the thread until it is handed back; the counts are guarded by mutex_.
class ContentDigests::Sha256Thread {
 public:
  // Uses `context` (which stays the owner's) until Finish or destruction.
  // Throws std::system_error when no thread can be made, std::bad_alloc
  // without memory for the ring.
  Sha256Thread(Sha256Digest* context, std::size_t chunkBytes)
      : context_(context),
        chunkBytes_(chunkBytes),
        ring_(std::make_unique_for_overwrite<char[]>(kRingChunks * chunkBytes)),
        thread_([this] { Work(); }) {}
  ~Sha256Thread() { End(false); }
  Sha256Thread(const Sha256Thread&) = delete;
  Sha256Thread& operator=(const Sha256Thread&) = delete;

  // Copies the bytes into the ring, handing over each chunk that fills up;
  // waits while every chunk is with the thread.
  void Add(const char* bytes, std::size_t count) {
    while (count > 0) {
      if (filling_ == 0) WaitForRoom();
      const std::size_t piece = std::min(count, chunkBytes_ - filling_);
      std::memcpy(ring_.get() + writeChunk_ * chunkBytes_ + filling_, bytes, piece);
      filling_ += piece;
      bytes += piece;
      count -= piece;
      if (filling_ == chunkBytes_) HandOver();
    }
  }

  // Hands over what is left and waits until all of it is digested. False
  // when the digest refused a piece.
  bool Finish() {
    if (filling_ > 0) HandOver();
    return End(true);
  }

 private:
  void WaitForRoom() {
    std::unique_lock<std::mutex> lock(mutex_);
    chunkHandedBack_.wait(lock, [this] { return handedOver_ < kRingChunks; });
  }

  void HandOver() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lengths_[writeChunk_] = filling_;
      ++handedOver_;
    }
    chunkHandedOver_.notify_one();
    writeChunk_ = (writeChunk_ + 1) % kRingChunks;
    filling_ = 0;
  }

  // `digestRest`: the chunks still with the thread are digested first;
  // otherwise they are dropped.
  bool End(bool digestRest) {
    if (thread_.joinable()) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
        dropping_ = !digestRest;
      }
      chunkHandedOver_.notify_one();
      thread_.join();
    }
    return !failed_;
  }

  void Work() {
    std::size_t readChunk = 0;
    for (;;) {
      std::size_t length = 0;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        chunkHandedOver_.wait(lock, [this] { return handedOver_ > 0 || ending_; });
        if (handedOver_ == 0 || dropping_) return;
        length = lengths_[readChunk];
      }
      if (!failed_) {
        context_->Update(ring_.get() + readChunk * chunkBytes_, length);
        failed_ = context_->failed();
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        --handedOver_;
      }
      chunkHandedBack_.notify_one();
      readChunk = (readChunk + 1) % kRingChunks;
    }
  }

  Sha256Digest* const context_;
  const std::size_t chunkBytes_;
  const std::unique_ptr<char[]> ring_;
  // The caller's: the chunk being filled and how far.
  std::size_t writeChunk_ = 0;
  std::size_t filling_ = 0;
  // The thread's until it is joined.
  bool failed_ = false;

  std::mutex mutex_;
  std::condition_variable chunkHandedOver_;
  std::condition_variable chunkHandedBack_;
  std::array<std::size_t, kRingChunks> lengths_{};  // guarded by mutex_
  std::size_t handedOver_ = 0;                      // guarded by mutex_: chunks with the thread
  bool ending_ = false;                             // guarded by mutex_
  bool dropping_ = false;                           // guarded by mutex_
  std::thread thread_;                              // last: it starts once everything above is in place
};

ContentDigests::ContentDigests(bool withSha256, std::uint64_t threadAfterBytes, std::size_t chunkBytes)
    : threadAfterBytes_(threadAfterBytes), chunkBytes_(std::max<std::size_t>(chunkBytes, 1)) {
  // Without a state no SHA-256 is computed, and an entry that names one
  // never matches (DigestsMatch): nothing is installed unchecked.
  if (!withSha256) return;
  sha256_.reset(new (std::nothrow) Sha256Digest);
  if (sha256_ != nullptr && sha256_->failed()) DropSha256();
}

void ContentDigests::DropSha256() { sha256_.reset(); }

ContentDigests::~ContentDigests() {
  sha256Thread_.reset();  // it uses sha256_
  DropSha256();
}

void ContentDigests::StartThread() {
  try {
    sha256Thread_ = std::make_unique<Sha256Thread>(sha256_.get(), chunkBytes_);
  } catch (const std::system_error&) {
    threadRefused_ = true;
  } catch (const std::bad_alloc&) {
    threadRefused_ = true;
  }
}

void ContentDigests::Update(const void* bytes, std::size_t count) {
  if (sha256_ != nullptr) {
    fed_ += count;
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
    if (*got == 0) break;
    digests.Update(block.get(), *got);
  }
  return digests.Finish();
}

}  // namespace updater
