// The few facts about the process's terminal that the console needs, and the
// interrupt signals.
#pragma once

#include <atomic>
#include <cstddef>

namespace updater {

// True when standard output is a terminal that understands cursor movement
// (not a pipe or a file, and TERM is not "dumb").
bool StandardOutputIsTerminal();

// Width of the terminal on standard output in columns; 0 when unknown.
std::size_t TerminalColumns();

// Installs handlers for SIGINT and SIGTERM that set the returned flag, once
// per process; later calls return the same flag. Each handler is reset after
// its first signal, so a second Ctrl-C ends the process at once.
const std::atomic<bool>& InstallInterruptFlag();

}  // namespace updater
