// A Windows stand-in for the game client in the end-to-end tests, run by the
// Windows updater under wine.
//
//   StandInClient ARGUMENTS...          writes its arguments, joined by spaces,
//                                       as one line to started.txt in its
//                                       working directory (as the Linux
//                                       tests' client script does)
//   StandInClient --window CLASS FILE   shows a window of the registered class
//                                       CLASS, writes FILE.ready once it is
//                                       there, and writes "MESSAGE WPARAM
//                                       LPARAM" to FILE for the first message
//                                       numbered 2024 it receives, then ends;
//                                       ends with status 2 after 60 s without
//
// Names are UTF-16 at the system and UTF-8 in the files it writes.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

constexpr UINT kNotification = 2024;
constexpr UINT_PTR kGiveUpTimer = 1;

std::string Narrow(const std::wstring& text) {
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), length, nullptr, nullptr);
  return narrow;
}

bool WriteText(const std::wstring& path, const std::string& text) {
  FILE* file = _wfopen(path.c_str(), L"wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && written;
}

std::wstring notificationFile;

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kNotification) {
    WriteText(notificationFile,
              std::to_string(message) + " " + std::to_string(wParam) + " " + std::to_string(lParam) + "\n");
    PostQuitMessage(0);
    return 0;
  }
  if (message == WM_TIMER && wParam == kGiveUpTimer) {
    PostQuitMessage(2);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

int ShowWindowOfClass(const std::wstring& className, const std::wstring& file) {
  notificationFile = file;
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = WindowProcedure;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = className.c_str();
  if (RegisterClassW(&windowClass) == 0) return 3;
  HWND window = CreateWindowExW(0, className.c_str(), L"stand-in client", WS_OVERLAPPEDWINDOW, 0, 0, 320, 200, nullptr,
                                nullptr, windowClass.hInstance, nullptr);
  if (window == nullptr) return 3;
  ShowWindow(window, SW_SHOWMINNOACTIVE);
  SetTimer(window, kGiveUpTimer, 60'000, nullptr);
  if (!WriteText(file + L".ready", "ready\n")) return 3;
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  DestroyWindow(window);
  return static_cast<int>(message.wParam);
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr) return 3;
  if (count == 4 && std::wstring(arguments[1]) == L"--window") return ShowWindowOfClass(arguments[2], arguments[3]);
  std::string line;
  for (int i = 1; i < count; ++i) {
    if (i > 1) line += ' ';
    line += Narrow(arguments[i]);
  }
  return WriteText(L"started.txt", line + "\n") ? 0 : 3;
}
