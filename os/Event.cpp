/*
 * Waiters sleep on a condition variable guarding one flag, which stays set for later waiters until
 * Reset clears it.
 */
#include "os/Event.h"

namespace updater {

void Event::Set() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = true;
  }
  changed_.notify_all();
}

void Event::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  set_ = false;
}

void Event::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return set_; });
}

}  // namespace updater
