// A source that fetches a download task's file some other way than the
// task's own addresses (the swarm: peers and mirrors together), and hands
// it over checked against its own record of the file's content. The task
// still checks the file against the manifest's digests before install.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace updater {

class TaskProgress;

class SharedSource {
 public:
  enum class End {
    Ready,        // `path` holds the whole file as the mirrors publish it (packed or plain)
    Unavailable,  // the source cannot deliver it (logged by the source when worth a line):
                  // the task fetches it from its addresses as always
    Cancelled,    // `cancel` was set
  };
  struct Outcome {
    End end = End::Unavailable;
    std::string path;  // for Ready: the source's own copy; read it, never change or move it
  };

  virtual ~SharedSource() = default;

  // Blocks the task's worker thread until the file the source knows as
  // `key` is complete, cannot be had, or `cancel` is set; reports the
  // file's size and the bytes held on `progress` as they arrive (SetSize,
  // Count). Several tasks' threads call at once.
  virtual Outcome Wait(std::size_t key, TaskProgress& progress, const std::atomic<bool>& cancel) = 0;

  // The task of `key` is done (whatever its end), having fetched
  // `mirrorBytes` from its own addresses after the source could not deliver
  // (0 when it could). Called once by each task, before its end is told.
  virtual void Done(std::size_t key, std::uint64_t mirrorBytes) = 0;
};

}  // namespace updater
