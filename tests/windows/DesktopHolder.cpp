// Keeps wine's desktop process running while the test programs run under
// ctest. Wine starts that process (explorer.exe /desktop) for the first
// program that makes a window, with that program's output handles, and it
// lives until the last program using the desktop has ended: under ctest the
// first windowed test would seem to run until the whole run ends (and hit its
// time limit). Started before ctest with its output elsewhere, this program
// is the desktop's first user, and stays one with a hidden window.
//
//   wine-desktop-holder SECONDS     ends after SECONDS, or when killed
#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv) {
  const long seconds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 600;
  const HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, L"STATIC", L"desktop holder", WS_POPUP, 0, 0, 1, 1, nullptr,
                                      nullptr, GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) return 1;
  Sleep(static_cast<DWORD>(seconds > 0 ? seconds : 1) * 1000);
  DestroyWindow(window);
  return 0;
}
