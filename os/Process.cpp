/*
 * Starts a program in a session of its own and does not wait for it. StartDetached fixes the
 * program's path, prepares the child's directory, descriptors and signals, spawns it and leaves a
 * detached thread to collect its exit status. Each preparation step runs only while code is 0, so
 * the first error is the one reported.
 */
#include "os/Process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>
#include <thread>

extern char** environ;

namespace {

struct SpawnSettings {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSettings() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSettings() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

}  // namespace

bool Process::StartDetached(const std::string& program, const std::vector<std::string>& arguments,
                            const std::string& workingDirectory, std::string* error) {
  auto fail = [&](const std::string& what, int code) {
    if (error) *error = what + ": " + std::strerror(code);
    return false;
  };

  std::string path = program;
  // Started from /opt with the working directory /data, "bin/game" becomes /opt/bin/game, not
  // /data/bin/game.
  if (!workingDirectory.empty() && !path.empty() && path[0] != '/') {
    // The child changes directory before it starts the program.
    char current[PATH_MAX];
    if (getcwd(current, sizeof current) == nullptr) return fail("cannot read the current directory", errno);
    path = std::string(current) + "/" + path;
  }

  std::vector<std::string> words;
  words.push_back(program);
  words.insert(words.end(), arguments.begin(), arguments.end());
  // These pointers lead into the strings of words, which must not change until the spawn is done.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  SpawnSettings settings;
  int code = 0;
  if (!workingDirectory.empty())
    code = posix_spawn_file_actions_addchdir_np(&settings.actions, workingDirectory.c_str());
  // Only descriptors 0 to 2 pass on; an inherited lock file descriptor would keep its flock held
  // after this process ends.
  if (code == 0) code = posix_spawn_file_actions_addclosefrom_np(&settings.actions, 3);
  sigset_t defaults;
  sigemptyset(&defaults);
  if (code == 0) code = posix_spawnattr_setsigmask(&settings.attributes, &defaults);
  // Blocked and ignored signals survive an exec, so both are reset for the child.
  sigset_t all;
  sigfillset(&all);
  if (code == 0) code = posix_spawnattr_setsigdefault(&settings.attributes, &all);
  if (code == 0)
    code = posix_spawnattr_setflags(&settings.attributes,
                                    POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (code != 0) return fail("cannot prepare the start of " + program, code);

  pid_t child = 0;
  code = posix_spawn(&child, path.c_str(), &settings.actions, &settings.attributes, argv.data(), environ);
  if (code != 0) return fail("cannot start " + program, code);

  try {
    // Without a waitpid the ended child would stay a zombie while this process runs; child is
    // captured by value because the function returns first.
    std::thread([child] {
      int status = 0;
      while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without a reaper thread the child still runs; it is reaped when we end.
  }
  return true;
}
