// Where the running program's own file lies.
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
};

}  // namespace updater
