// Starting another program without waiting for it.
#pragma once

#include <string>
#include <vector>

class Process {
 public:
  // Starts `program` (a path; a relative one is taken from the current
  // directory) with `arguments` (argv[1..]; argv[0] is the program path) in
  // `workingDirectory` (empty: the current one), with this process's
  // environment and only the standard descriptors 0-2 inherited, in a session
  // of its own so it outlives us. Not waited for: a detached thread reaps it
  // when it ends, so no zombie remains. False, with a short English reason in
  // `error` when given, when it cannot be started (missing, not executable,
  // not a valid program, the directory cannot be entered). Any thread.
  static bool StartDetached(const std::string& program, const std::vector<std::string>& arguments,
                            const std::string& workingDirectory, std::string* error = nullptr);
};
