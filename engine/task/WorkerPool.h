// A few worker threads that run one piece of work for every index of a range, with
// the results taken up in index order on the calling thread.
#pragma once

#include <cstddef>
#include <functional>

namespace updater {

// The local check digests files on every core while the manifest task still
// hands its tasks over in manifest order: workers claim indices in increasing
// order, and the calling thread is told about each index once its work and
// the work of every index before it has ended.
//
// Threads: Run is called from one thread at a time and blocks it; `work`
// runs on the pool's threads (several at once, each index once), `delivered`
// on the calling thread. The threads live for one Run.
class WorkerPool {
 public:
  static constexpr unsigned kMaxThreads = 8;

  // `threads` workers; 0 sizes the pool to the processors this process may
  // run on (os/UsableCores.h: two under `taskset -c 0,1`), at most
  // kMaxThreads, at least 1.
  explicit WorkerPool(unsigned threads = 0);

  unsigned threads() const { return threads_; }

  // Runs work(index, worker) for every index in [0, count), `worker` being
  // the number (below threads()) of the thread that runs it, so that work can
  // keep a buffer per worker. Calls delivered(index) on the calling thread
  // for 0, 1, 2, ... as soon as the index and all before it are done (null:
  // nothing is delivered). When `delivered` returns false, no further index
  // is started and Run returns once the running ones have ended. A pool of
  // one thread, or one for which no thread can be created, runs the work on
  // the calling thread. `work` must
  // not throw; an exception from `delivered` ends the run like false, then
  // passes on to the caller.
  void Run(std::size_t count, const std::function<void(std::size_t index, unsigned worker)>& work,
           const std::function<bool(std::size_t index)>& delivered);

 private:
  unsigned threads_;
};

}  // namespace updater
