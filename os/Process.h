// Starting another program, or handing a document to the desktop, without
// waiting for either.
#pragma once

#include <string>
#include <vector>

#include "os/SystemError.h"

namespace updater {

// Why a start failed. The exec result of the child is known: glibc's
// posix_spawn creates the child with vfork semantics and returns the error of
// its exec, so a file that is not a program is told apart from one that runs.
enum class StartFailure {
  None,           // started
  Missing,        // nothing at the program's path
  NotExecutable,  // no permission to execute it (no execute bit, a noexec mount)
  NotAProgram,    // not a binary or script this system can run (wrong format, a
                  // missing interpreter or loader)
  Other,          // anything else: the working directory, no memory, no process
};

class Process {
 public:
  // Starts `program` (a path; a relative one is taken from the current
  // directory) with `arguments` (argv[1..]; argv[0] is the program path) in
  // `workingDirectory` (empty: the current one), with this process's
  // environment and only the standard descriptors 0-2 inherited, in a session
  // of its own so it outlives us. Not waited for: a detached thread reaps it
  // when it ends, so no zombie remains. A failure when it cannot be started
  // (Start, the program's path, the system's error; LookAt for a working
  // directory that is not one), with the kind in `failure` when given
  // (`failure` is None after a start). Any thread.
  static Status StartDetached(const std::string& program, const std::vector<std::string>& arguments,
                              const std::string& workingDirectory, StartFailure* failure = nullptr);

  // Opens the file at `path` with the desktop's default application for it:
  // runs "xdg-open <path>", found through PATH, detached and reaped like
  // StartDetached, and not waited for (whether an application then opens the
  // file is the desktop's business). `path` should be absolute, so it cannot
  // be read as an option. A failure (Start, "xdg-open") when xdg-open cannot
  // be started. Any thread.
  static Status OpenWithDesktop(const std::string& path);
};

}  // namespace updater
