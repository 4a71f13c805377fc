// The digests of a body as it is written to a file, computed from the
// writer's own buffers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "engine/digest/ContentDigests.h"
#include "os/File.h"

namespace updater {

// Computes the digests (MD5, and SHA-256 when asked) of a file's bytes from
// `offset` on, on a thread of its own, while a writer appends them: each
// buffer the writer has written is handed over (Written) and digested from
// memory, so digesting, slower than receiving on a fast link, neither holds
// the receiving up for long nor reads the file back. Only bytes the file
// held already when the object was made (a continued download's held part:
// digested first, once) and bytes written while that read-back went on, or
// while the digest got no core, are read from the file. For the whole-file download (DownloadTask).
//
// Memory: one spare buffer of kBufferBytes besides the writer's own (the
// writer fills one while the other is digested), and one read buffer while
// reading back.
//
// Threads: every call comes from the writer's thread. The file must stay
// open and its digested bytes unchanged until Finish or Stop returns (the
// destructor stops). When no thread can be made, Finish digests on the
// calling thread, reading the file back.
class BodyDigest {
 public:
  static constexpr std::size_t kBufferBytes = 1u << 20;
  // About twenty times what digesting a buffer takes on a free core.
  static constexpr std::chrono::milliseconds kLongestWait{20};

  // Digests `file` from `offset` on; it holds bytes up to `end` already.
  // `longestWait` is for tests (see Written).
  BodyDigest(const File& file, std::uint64_t offset, std::uint64_t end, bool withSha256,
             std::chrono::milliseconds longestWait = kLongestWait);
  ~BodyDigest() { Stop(); }
  BodyDigest(const BodyDigest&) = delete;
  BodyDigest& operator=(const BodyDigest&) = delete;

  // `buffer` (kBufferBytes long) holds the `size` bytes just written at the
  // end of the file, which now ends at `end`. Returns the buffer to gather
  // into next: the spare one, while `buffer` waits for the digest. When the
  // spare is in use it waits until it is free, for `longestWait` at most and
  // not at all while the digest reads the file back (or has stopped): else
  // `buffer` itself comes back, and its bytes are read from the file in
  // their turn. So a digest that falls behind, or gets no core, never holds
  // the transfer up for long.
  std::unique_ptr<char[]> Written(std::unique_ptr<char[]> buffer, std::size_t size, std::uint64_t end);

  // No more bytes will come: waits for the digest of all of them. Empty when
  // reading the file back failed (readError() then says why). Call once.
  std::optional<DigestTexts> Finish();

  // Why the read back failed, once Finish has returned empty.
  const std::optional<SystemError>& readError() const { return readError_; }

  // Abandons the work and waits for the thread.
  void Stop();

 private:
  // Written bytes held in a buffer until they are digested.
  struct Piece {
    std::uint64_t offset;
    std::size_t size;
    std::unique_ptr<char[]> bytes;
  };

  std::unique_ptr<char[]> TakeSpare(std::unique_lock<std::mutex>& lock);
  void Work();
  bool ReadBack(std::uint64_t end);
  bool StopRequested();

  const File& file_;
  const std::chrono::milliseconds longestWait_;
  // The working thread's (the caller's once it has been joined).
  std::uint64_t position_;
  ContentDigests digests_;
  std::unique_ptr<char[]> readBuffer_;
  bool failed_ = false;
  std::optional<SystemError> readError_;

  std::mutex mutex_;
  std::condition_variable changed_;            // more to digest, or done
  std::condition_variable freed_;              // the spare is free, or will not be
  std::uint64_t end_;                          // guarded by mutex_ while the thread runs
  std::deque<Piece> pieces_;                   // guarded: in the file's order
  std::vector<std::unique_ptr<char[]>> free_;  // guarded
  bool spareMade_ = false;                     // guarded
  bool readingBack_ = false;                   // guarded
  bool ended_ = false;                         // guarded: the thread does no more
  bool complete_ = false;                      // guarded
  bool stop_ = false;                          // guarded
  std::thread thread_;
};

}  // namespace updater
