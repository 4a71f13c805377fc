/*
 * Passes callables between threads through a deque under one mutex, with a condition variable to
 * wake the consumer.
 */
#include "os/WorkQueue.h"

#include <utility>

namespace updater {

void WorkQueue::Post(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(work));
  }
  posted_.notify_one();
}

bool WorkQueue::RunOne(std::chrono::milliseconds timeout) {
  std::function<void()> work;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!posted_.wait_for(lock, timeout, [this] { return !queue_.empty(); })) return false;
    work = std::move(queue_.front());
    queue_.pop_front();
  }
  // The lock is already released, so the work may itself call Post, and slow work does not hold up
  // other threads.
  work();
  return true;
}

int WorkQueue::RunPending() {
  int ran = 0;
  while (RunOne(std::chrono::milliseconds(0))) ++ran;
  return ran;
}

}  // namespace updater
