// A digest computed on a thread of its own from a stream of bytes the caller
// reads for another purpose: the caller's thread goes on with its own work
// while the digest keeps up beside it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace updater {

// Add copies the bytes into a ring of kRingChunks chunks and hands each full
// chunk to the thread, which feeds them in order to `digest`; Add waits only
// when every chunk is with the thread. A chunk's bytes belong to the caller
// until handed over, to the thread until handed back.
//
// Threads: Add and Finish from one thread at a time; `digest` runs on the
// ring's thread only. Finish (or the destructor) waits for the thread; the
// destructor drops what is still waiting.
//
// Failure: the constructor throws std::system_error when no thread can be
// made and std::bad_alloc without memory for the ring (nothing started);
// when `digest` returns false, the rest of the stream is dropped and Finish
// gives false.
//
// Memory: the ring, kRingChunks * chunkBytes, nothing in proportion to the
// stream.
class DigestRing {
 public:
  static constexpr std::size_t kRingChunks = 4;
  // Takes the next bytes of the stream; false: the digest failed.
  using Digest = std::function<bool(const char* bytes, std::size_t count)>;

  DigestRing(Digest digest, std::size_t chunkBytes);
  // The same, or null when no thread or no memory for the ring could be had
  // (the caller then digests on its own thread).
  static std::unique_ptr<DigestRing> TryStart(Digest digest, std::size_t chunkBytes);
  ~DigestRing();
  DigestRing(const DigestRing&) = delete;
  DigestRing& operator=(const DigestRing&) = delete;

  void Add(const void* bytes, std::size_t count);
  // Hands over what is left and waits until all of it is digested. False
  // when the digest refused a piece.
  bool Finish();

 private:
  class Thread;
  std::unique_ptr<Thread> thread_;
};

}  // namespace updater
