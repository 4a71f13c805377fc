#include "engine/task/WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "os/UsableCores.h"

namespace updater {

WorkerPool::WorkerPool(unsigned threads) {
  if (threads == 0) threads = std::min(UsableCores(), kMaxThreads);
  threads_ = threads;
}

void WorkerPool::Run(std::size_t count, const std::function<void(std::size_t, unsigned)>& work,
                     const std::function<bool(std::size_t)>& delivered) {
  if (count == 0) return;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<char> done(count, 0);  // guarded by mutex
  std::size_t awaited = 0;           // guarded by mutex: the index the caller waits for

  const auto worker = [&](unsigned number) {
    for (;;) {
      if (stop.load(std::memory_order_relaxed)) return;
      const std::size_t index = next.fetch_add(1);
      if (index >= count) return;
      work(index, number);
      std::lock_guard<std::mutex> lock(mutex);
      done[index] = 1;
      if (index == awaited) changed.notify_one();
    }
  };

  std::vector<std::thread> threads;
  threads.reserve(threads_);
  // One worker is the calling thread itself.
  for (unsigned number = 0; threads_ > 1 && number < threads_ && number < count; ++number) {
    try {
      threads.emplace_back(worker, number);
    } catch (const std::system_error&) {
      break;
    }
  }
  if (threads.empty()) {
    // One worker, or no thread could be made: everything on this thread,
    // delivered as it goes.
    for (std::size_t index = 0; index < count; ++index) {
      work(index, 0);
      if (delivered && !delivered(index)) break;
    }
    return;
  }

  const auto joinAll = [&] {
    stop = true;
    for (std::thread& thread : threads) thread.join();
  };
  try {
    for (std::size_t index = 0; index < count; ++index) {
      {
        std::unique_lock<std::mutex> lock(mutex);
        awaited = index;
        changed.wait(lock, [&] { return done[index] != 0; });
      }
      if (delivered && !delivered(index)) break;
    }
  } catch (...) {
    // The workers use this frame's state: they end before it goes.
    joinAll();
    throw;
  }
  joinAll();
}

}  // namespace updater
