#include "engine/digest/DigestRing.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

namespace updater {

// The digesting end of the ring: the caller fills the chunks in turn and
// hands each one over; the thread digests them in the same order and hands
// them back. The counts are guarded by mutex_.
class DigestRing::Thread {
 public:
  Thread(Digest digest, std::size_t chunkBytes)
      : digest_(std::move(digest)),
        chunkBytes_(std::max<std::size_t>(chunkBytes, 1)),
        ring_(std::make_unique_for_overwrite<char[]>(kRingChunks * chunkBytes_)),
        thread_([this] { Work(); }) {}
  ~Thread() { End(false); }
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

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
      if (!failed_) failed_ = !digest_(ring_.get() + readChunk * chunkBytes_, length);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        --handedOver_;
      }
      chunkHandedBack_.notify_one();
      readChunk = (readChunk + 1) % kRingChunks;
    }
  }

  const Digest digest_;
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

DigestRing::DigestRing(Digest digest, std::size_t chunkBytes)
    : thread_(std::make_unique<Thread>(std::move(digest), chunkBytes)) {}

DigestRing::~DigestRing() = default;

std::unique_ptr<DigestRing> DigestRing::TryStart(Digest digest, std::size_t chunkBytes) {
  try {
    return std::make_unique<DigestRing>(std::move(digest), chunkBytes);
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  return nullptr;
}

void DigestRing::Add(const void* bytes, std::size_t count) { thread_->Add(static_cast<const char*>(bytes), count); }

bool DigestRing::Finish() { return thread_->Finish(); }

}  // namespace updater
