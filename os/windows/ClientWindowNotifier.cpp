#include "os/ClientWindowNotifier.h"

#include <windows.h>

#include "os/windows/WideText.h"

namespace updater {

namespace {

// A hung client must not hang the updater.
constexpr UINT kSendTimeoutMs = 5000;

void BringForward(HWND window) {
  if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
  // The system lets a process that does not own the foreground take it only
  // under conditions; attaching to the foreground thread's input meets them.
  const HWND foreground = GetForegroundWindow();
  const DWORD ownThread = GetCurrentThreadId();
  const DWORD foregroundThread = foreground != nullptr ? GetWindowThreadProcessId(foreground, nullptr) : 0;
  const bool attached =
      foregroundThread != 0 && foregroundThread != ownThread && AttachThreadInput(ownThread, foregroundThread, TRUE);
  BringWindowToTop(window);
  SetForegroundWindow(window);
  if (attached) AttachThreadInput(ownThread, foregroundThread, FALSE);
}

}  // namespace

bool ClientWindowNotifier::NotifyRunningClient(const std::string& windowClass, const Notification& notification) {
  if (windowClass.empty()) return false;
  const HWND window = FindWindowW(windows::Wide(windowClass).c_str(), nullptr);
  if (window == nullptr) return false;
  BringForward(window);
  DWORD_PTR answer = 0;
  SendMessageTimeoutW(window, notification.message, static_cast<WPARAM>(notification.firstParameter),
                      static_cast<LPARAM>(notification.secondParameter), SMTO_ABORTIFHUNG | SMTO_NORMAL, kSendTimeoutMs,
                      &answer);
  return true;
}

}  // namespace updater
