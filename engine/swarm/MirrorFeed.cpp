#include "engine/swarm/MirrorFeed.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "engine/text/MessageFormat.h"

namespace updater {

namespace {

// The bucket holds at most this share of a second's bytes: bursts stay short.
constexpr double kBurstSeconds = 0.1;
constexpr auto kPaceStep = std::chrono::milliseconds(50);

// Receives one range answer and cuts it into the job's pieces.
class PieceCutter final : public HttpBodyHandler {
 public:
  PieceCutter(const FilePieces& file, PieceRun rest, MirrorPace& pace,
              const std::function<void(int, std::vector<char>)>& deliver, const std::function<bool(int)>& wanted,
              const std::function<bool()>& stop)
      : file_(file),
        rest_(rest),
        pace_(pace),
        deliver_(deliver),
        wanted_(wanted),
        stop_(stop),
        range_(RangeOf(file, rest)) {
    piece_.reserve(static_cast<std::size_t>(RangeOf(file_, rest_.first).length));
  }

  bool OnHead(const HttpHead& head) override {
    status_ = head.status;
    if (head.status == 206) {
      return head.contentRange && head.contentRange->first == range_.begin &&
             head.contentRange->length() == range_.length;
    }
    // A server that ignores ranges: its whole file serves a run from the start.
    return head.status == 200 && range_.begin == 0 && head.contentLength && *head.contentLength == file_.size;
  }

  bool OnBody(const char* data, std::size_t size) override {
    if (stop_()) {
      stopped_ = true;
      return false;
    }
    while (size > 0 && delivered_ < rest_.count) {
      const int piece = rest_.first + delivered_;
      if (piece_.empty() && !wanted_(piece)) {
        unwanted_ = true;
        return false;
      }
      const std::size_t pieceBytes = static_cast<std::size_t>(RangeOf(file_, piece).length);
      const std::size_t take = std::min(size, pieceBytes - piece_.size());
      piece_.insert(piece_.end(), data, data + take);
      data += take;
      size -= take;
      if (piece_.size() == pieceBytes) {
        deliver_(piece, std::move(piece_));
        piece_ = std::vector<char>();
        ++delivered_;
        if (delivered_ < rest_.count) piece_.reserve(static_cast<std::size_t>(RangeOf(file_, piece + 1).length));
      }
      if (!pace_.Take(take, stop_)) {
        stopped_ = true;
        return false;
      }
    }
    // The rest of a 200 past the run is not needed.
    return delivered_ < rest_.count;
  }

  int delivered() const { return delivered_; }
  bool stopped() const { return stopped_; }
  bool unwanted() const { return unwanted_; }
  long status() const { return status_; }

 private:
  const FilePieces& file_;
  const PieceRun rest_;
  MirrorPace& pace_;
  const std::function<void(int, std::vector<char>)>& deliver_;
  const std::function<bool(int)>& wanted_;
  const std::function<bool()>& stop_;
  const FileSpan range_;
  std::vector<char> piece_;
  int delivered_ = 0;
  bool stopped_ = false;
  bool unwanted_ = false;
  long status_ = 0;
};

}  // namespace

void MirrorPace::SetRate(std::optional<std::uint64_t> bytesPerSecond) {
  std::lock_guard<std::mutex> lock(mutex_);
  rate_ = bytesPerSecond;
}

std::optional<std::uint64_t> MirrorPace::rate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rate_;
}

bool MirrorPace::Take(std::size_t bytes, const std::function<bool()>& stop) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (!rate_) {
      tokens_ = 0;
      refilled_ = now;
      return true;
    }
    const double perSecond = static_cast<double>(*rate_);
    tokens_ = std::min(tokens_ + perSecond * std::chrono::duration<double>(now - refilled_).count(),
                       perSecond * kBurstSeconds);
    refilled_ = now;
    if (tokens_ >= 0) {
      tokens_ -= static_cast<double>(bytes);
      return true;
    }
    lock.unlock();
    if (stop()) return false;
    std::this_thread::sleep_for(kPaceStep);
    lock.lock();
  }
}

MirrorEnd FetchRun(const MirrorJob& job, const FetchRoute& route, MirrorPace& pace,
                   const std::function<void(int, std::vector<char>)>& deliver, const std::function<bool(int)>& wanted,
                   const std::function<bool()>& stop) {
  MirrorEnd end;
  for (const std::string& url : job.urls) {
    if (url.empty()) continue;
    const PieceRun rest{job.run.first + end.delivered, job.run.count - end.delivered};
    const FileSpan range = RangeOf(job.file, rest);
    PieceCutter cutter(job.file, rest, pace, deliver, wanted, stop);
    FetchRequest request(url, RequestLines::Plain, route, stop);
    request.AddLine("Range: bytes=" + std::to_string(range.begin) + "-" +
                    std::to_string(range.begin + range.length - 1));
    const HttpResult result = request.Perform(cutter);
    end.delivered += cutter.delivered();
    if (end.delivered == job.run.count) {
      end.failure.reset();
      return end;
    }
    if (cutter.stopped() || stop()) {
      end.stopped = true;
      return end;
    }
    if (cutter.unwanted()) {
      end.unwanted = true;
      return end;
    }
    if (cutter.status() != 0 && cutter.status() != 200 && cutter.status() != 206) {
      end.failure = FetchFailureText(url, cutter.status());
    } else {
      end.failure = FetchFailureText(url, result);
    }
  }
  return end;
}

}  // namespace updater
