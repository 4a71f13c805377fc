#include "os/Terminal.h"

#include <windows.h>
#include <io.h>

#include <cstdio>

namespace updater {

namespace {

std::atomic<bool> interruptRequested{false};
std::atomic<int> interruptsSeen{0};

// Runs on a thread of the system's. The first Ctrl-C (or Ctrl-Break, or the
// console closing) sets the flag; a second one ends the process as usual.
BOOL WINAPI OnConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      interruptRequested.store(true);
      return interruptsSeen.fetch_add(1) == 0 ? TRUE : FALSE;
    default:
      return FALSE;
  }
}

HANDLE StandardOutput() { return GetStdHandle(STD_OUTPUT_HANDLE); }

}  // namespace

void Terminal::UseParentConsoleIfNoOutput() {
  const auto given = [](DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
  };
  const bool output = given(STD_OUTPUT_HANDLE);
  const bool error = given(STD_ERROR_HANDLE);
  if (output && error) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  // The C runtime's streams were bound to nothing at start: bind those anew,
  // and leave one that was redirected where it goes.
  if (!output && std::freopen("CONOUT$", "w", stdout) != nullptr)
    SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout))));
  if (!error && std::freopen("CONOUT$", "w", stderr) != nullptr)
    SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stderr))));
}

bool Terminal::StandardOutputIsTerminal() {
  DWORD mode = 0;
  if (GetConsoleMode(StandardOutput(), &mode) == 0) return false;
  // The rows are UTF-8, whatever code page the console had.
  SetConsoleOutputCP(CP_UTF8);
  return true;
}

bool Terminal::StandardOutputTakesEscapes() {
  // Escape sequences need virtual-terminal processing, which older consoles
  // lack: they get plain lines.
  const HANDLE output = StandardOutput();
  DWORD mode = 0;
  if (!GetConsoleMode(output, &mode)) return false;
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
  return SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

std::size_t Terminal::StandardOutputColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(StandardOutput(), &info)) return 0;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? static_cast<std::size_t>(columns) : 0;
}

const std::atomic<bool>& Terminal::InstallInterruptFlag() {
  static const bool installed = [] {
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    return true;
  }();
  (void)installed;
  return interruptRequested;
}

}  // namespace updater
