// The process's standard output as a terminal, and the interrupt request
// (Ctrl-C, or a request to terminate) as a flag. The console's own logic
// (which rows it draws, their formatting) stays in console/ and asks here.
#pragma once

#include <atomic>
#include <cstddef>

namespace updater {

// Every function may be called from any thread; they read the process's
// standard output as it is at the call (a redirection made later is seen by
// the next call).
class Terminal {
 public:
  // True when standard output is a terminal, not a pipe or a file.
  static bool StandardOutputIsTerminal();

  // True when the terminal on standard output is taken to understand escape
  // sequences (cursor movement, line erasing). On Linux: unless TERM says
  // "dumb", with nothing asked of the output itself, so it means something
  // only when StandardOutputIsTerminal(). A console that must be switched to
  // take them (Windows') is switched here.
  static bool StandardOutputTakesEscapes();

  // Width of the terminal on standard output in columns; 0 when unknown (no
  // terminal, or one that does not tell).
  static std::size_t StandardOutputColumns();

  // Gives a process that has no standard output or error (a Windows window
  // program started from a console: the system gives such a program none)
  // the console of the process that started it for the stream it lacks, so
  // that what it prints is seen there; a stream already given (a terminal, a
  // pipe, a file) stays as it is. Does nothing when both are given, when the
  // parent has no console, and on Linux. Call once, first thing in main.
  static void UseParentConsoleIfNoOutput();

  // Makes an interrupt (SIGINT: Ctrl-C) and a request to terminate (SIGTERM)
  // set the returned flag instead of ending the process, installed once per
  // process; later calls return the same flag, which is never cleared. Each
  // signal is caught once: a second Ctrl-C (or a second SIGTERM) ends the
  // process at once, so a run that does not stop can still be left. The flag
  // is for polling (lock-free, set from the signal handler); nothing else
  // happens on the signal. Interrupted system calls are restarted.
  static const std::atomic<bool>& InstallInterruptFlag();
};

}  // namespace updater
