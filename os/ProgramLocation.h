// Where the running program's own file lies, and the directory it runs in.
#pragma once

#include <string>

namespace updater {

class ProgramLocation {
 public:
  // The directory of the running executable, without a trailing "/" (from
  // /proc/self/exe, so links on the way to it are resolved and the launch text
  // or the current directory play no part). Empty when it cannot be read.
  // Any thread.
  static std::string ExecutableDirectory();

  // The process's current directory, absolute, as the system gives it (links
  // on the way resolved). Empty when it cannot be read (removed while we run,
  // or a part of it no longer searchable). Any thread; a change of directory
  // on another thread at the same time gives the one or the other.
  static std::string WorkingDirectory();
};

}  // namespace updater
