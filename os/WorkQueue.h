// Work handed from any thread to one consuming thread, run in the order posted.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace updater {

// Post may be called from any thread; RunOne and RunPending only from the one
// thread that owns the queue. Work still queued when the queue is destroyed is
// dropped without running.
class WorkQueue {
 public:
  void Post(std::function<void()> work);

  // Runs the oldest piece of work, waiting up to `timeout` for one to arrive.
  // False when none came in time.
  bool RunOne(std::chrono::milliseconds timeout);

  // Runs everything queued now (and what that work posts), without waiting.
  // Returns how many ran.
  int RunPending();

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace updater
