/*
 * Runs a private X server for the life of one object. The constructor picks a display number,
 * spawns Xvfb and tries to connect until the server answers, exits or runs out of time; only
 * success changes DISPLAY and records the process. The destructor therefore has nothing to undo
 * after a failed start.
 */
#include "tests/support/XvfbDisplay.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

// The process's environment, for the spawned programs.
extern char** environ;

namespace updater {

namespace {

// An X server leaves a lock file and a socket; either one marks the number as taken.
bool LockFileExists(int number) {
  struct stat info {};
  return stat(("/tmp/.X" + std::to_string(number) + "-lock").c_str(), &info) == 0 ||
         stat(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), &info) == 0;
}

}  // namespace

XvfbDisplay::XvfbDisplay() {
  if (const char* current = std::getenv("DISPLAY")) {
    hadDisplay_ = true;
    previousDisplay_ = current;
  }
  // The process id spreads parallel test processes over different starting numbers: pid 1234
  // starts at 90 + 34 = 124.
  int number = 90 + static_cast<int>(getpid() % 400);
  while (LockFileExists(number)) ++number;
  name_ = ':';
  name_ += std::to_string(number);

  std::string program = "/usr/bin/Xvfb";
  // Without -noreset the server would reset whenever its last client leaves, as the probe
  // connection below does.
  const char* argv[] = {program.c_str(), name_.c_str(), "-screen",  "0",    "1024x768x24",
                        "-nolisten",     "tcp",         "-noreset", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return;

  // Up to 100 tries with 50 ms between them, about five seconds of waiting.
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (Display* display = XOpenDisplay(name_.c_str())) {
      XCloseDisplay(display);
      pid_ = pid;
      ok_ = true;
      setenv("DISPLAY", name_.c_str(), 1);
      return;
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return;  // it gave up
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

const char* XvfbDisplay::VideoDriver() { return "x11"; }

XvfbDisplay::~XvfbDisplay() {
  if (!ok_) return;
  // The signal only asks the server to end; waitpid then waits for that and leaves no zombie.
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  if (hadDisplay_) {
    setenv("DISPLAY", previousDisplay_.c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
}

}  // namespace updater
