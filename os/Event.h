// A manual-reset event: once Set, every Wait returns until Reset.
#pragma once

#include <condition_variable>
#include <mutex>

namespace updater {

class Event {
 public:
  void Set();
  void Reset();
  void Wait();  // blocks the calling thread until the event is set

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
};

}  // namespace updater
