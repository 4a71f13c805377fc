/*
 * Describes the terminal behind standard output and turns SIGINT and SIGTERM into an atomic flag.
 */
#include "os/Terminal.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace updater {

namespace {

std::atomic<bool> interruptRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");

extern "C" void OnInterruptSignal(int) { interruptRequested.store(true); }

}  // namespace

void Terminal::UseParentConsoleIfNoOutput() {}

bool Terminal::StandardOutputIsTerminal() { return isatty(STDOUT_FILENO) != 0; }

bool Terminal::StandardOutputTakesEscapes() {
  const char* term = std::getenv("TERM");
  return term == nullptr || std::strcmp(term, "dumb") != 0;
}

std::size_t Terminal::StandardOutputColumns() {
  winsize size{};
  // Zero means the width could not be read, as when output goes to a file.
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

const std::atomic<bool>& Terminal::InstallInterruptFlag() {
  // The static initializer installs the handlers once, however often this is called.
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_handler = OnInterruptSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND restores the default action after the first signal, so a second of the same
    // kind ends the process; SA_RESTART resumes interrupted system calls that allow it.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    return true;
  }();
  (void)installed;
  return interruptRequested;
}

}  // namespace updater
