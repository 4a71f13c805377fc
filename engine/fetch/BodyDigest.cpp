#include "engine/fetch/BodyDigest.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace updater {

BodyDigest::BodyDigest(const File& file, std::uint64_t offset, std::uint64_t end, bool withSha256,
                       std::chrono::milliseconds longestWait)
    : file_(file), longestWait_(longestWait), position_(offset), digests_(withSha256), end_(end) {
  try {
    thread_ = std::thread([this] { Work(); });
  } catch (const std::system_error&) {
    // Finish does the work.
  }
}

std::unique_ptr<char[]> BodyDigest::Written(std::unique_ptr<char[]> buffer, std::size_t size, std::uint64_t end) {
  std::unique_ptr<char[]> next;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (thread_.joinable()) next = TakeSpare(lock);
    if (next) pieces_.push_back(Piece{end - size, size, std::move(buffer)});
    end_ = end;
  }
  changed_.notify_one();
  return next ? std::move(next) : std::move(buffer);
}

std::optional<DigestTexts> BodyDigest::Finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    complete_ = true;
  }
  changed_.notify_one();
  if (thread_.joinable()) {
    thread_.join();
  } else {
    ReadBack(end_);
  }
  if (failed_ || position_ != end_) return std::nullopt;
  return digests_.Finish();
}

void BodyDigest::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_one();
  freed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// The spare for the writer (made the first time); null when the writer is
// to keep its own buffer (see Written).
std::unique_ptr<char[]> BodyDigest::TakeSpare(std::unique_lock<std::mutex>& lock) {
  if (!spareMade_) {
    spareMade_ = true;
    return std::make_unique_for_overwrite<char[]>(kBufferBytes);
  }
  // A digest kept from its core (two cores, other work) does not hold the
  // transfer up for long: after longestWait_ the bytes are read back instead.
  freed_.wait_for(lock, longestWait_, [this] { return !free_.empty() || readingBack_ || ended_ || stop_; });
  if (free_.empty()) return nullptr;
  std::unique_ptr<char[]> spare = std::move(free_.back());
  free_.pop_back();
  return spare;
}

// The pieces in memory in their turn; what lies before the next of them (or
// before the end) only in the file is read back.
void BodyDigest::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stop_ || complete_ || end_ > position_; });
    if (stop_ || (complete_ && position_ == end_)) break;
    if (!pieces_.empty() && pieces_.front().offset == position_) {
      Piece piece = std::move(pieces_.front());
      pieces_.pop_front();
      lock.unlock();
      digests_.Update(piece.bytes.get(), piece.size);
      lock.lock();
      position_ += piece.size;
      free_.push_back(std::move(piece.bytes));
      freed_.notify_one();
      continue;
    }
    const std::uint64_t upTo = pieces_.empty() ? end_ : pieces_.front().offset;
    readingBack_ = true;
    freed_.notify_one();
    lock.unlock();
    const bool read = ReadBack(upTo);
    lock.lock();
    readingBack_ = false;
    if (!read) break;
  }
  ended_ = true;
  freed_.notify_all();
}

// Digests the file's bytes [position_, end); false on a failed read or when
// stopped.
bool BodyDigest::ReadBack(std::uint64_t end) {
  if (!readBuffer_) readBuffer_ = std::make_unique_for_overwrite<char[]>(kBufferBytes);
  while (position_ < end) {
    if (StopRequested()) return false;
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(end - position_, kBufferBytes));
    if (const Status read = file_.ReadExactlyAt(position_, readBuffer_.get(), piece); !read) {
      failed_ = true;
      readError_ = read.error();
      return false;
    }
    digests_.Update(readBuffer_.get(), piece);
    position_ += piece;
  }
  return true;
}

bool BodyDigest::StopRequested() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stop_;
}

}  // namespace updater
