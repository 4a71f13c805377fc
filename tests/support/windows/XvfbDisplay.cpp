/*
 * Uses the existing desktop instead of starting a server: ok_ is set if a tiny, never shown window
 * can be created. There is no process or environment change to undo, so the destructor is trivial.
 */
#include "tests/support/XvfbDisplay.h"

#include <windows.h>

#include <cstdlib>

namespace updater {

XvfbDisplay::XvfbDisplay() {
  const HWND probe = CreateWindowExW(WS_EX_TOOLWINDOW, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                     GetModuleHandleW(nullptr), nullptr);
  if (probe == nullptr) return;
  DestroyWindow(probe);
  ok_ = true;
  const char* display = std::getenv("DISPLAY");
  name_ = display != nullptr ? display : "desktop";
}

XvfbDisplay::~XvfbDisplay() = default;

const char* XvfbDisplay::VideoDriver() { return "windows"; }

}  // namespace updater
