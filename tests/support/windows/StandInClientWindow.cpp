/*
 * Runs a real window of a chosen class on its own thread and records each message 2024 it gets as
 * a Notification. The constructor blocks until that thread has tried to create the window. From
 * then on the window procedure appends to a queue under the mutex, and NextNotification takes
 * entries off its front in arrival order. The destructor posts WM_CLOSE, which leads through
 * WM_DESTROY to the quit message that ends the loop, and then joins the thread.
 */
#include "tests/support/StandInClientWindow.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace updater {

// The window lives on a thread of its own that pumps its messages, as a
// client's window thread would; SendMessageTimeoutW from the test's thread
// is answered there.
struct StandInClientWindow::Connection {
  std::wstring className;
  std::thread thread;
  std::mutex mutex;
  std::condition_variable changed;
  // Stays null when CreateWindowExW fails; the destructor then has nothing to close and only
  // joins.
  HWND window = nullptr;
  // Set even when no window could be created, so the constructor's wait ends either way.
  bool ready = false;
  std::deque<Notification> received;
};

namespace {

constexpr UINT kNotificationMessage = 2024;

LRESULT CALLBACK StandInProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Null for messages that arrive while CreateWindowExW is still running, because the pointer is
  // stored only after it returns; those go to DefWindowProcW.
  auto* connection = reinterpret_cast<StandInClientWindow::Connection*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == kNotificationMessage && connection != nullptr) {
    std::lock_guard<std::mutex> lock(connection->mutex);
    StandInClientWindow::Notification notification;
    notification.format = 32;
    // long has 32 bits on Windows, so only the low halves of 64-bit parameters are kept.
    notification.data = {static_cast<long>(message), static_cast<long>(wParam), static_cast<long>(lParam)};
    connection->received.push_back(notification);
    connection->changed.notify_all();
    return 1;
  }
  if (message == WM_CLOSE) {
    // Only the thread that created a window may destroy it, which is why the destructor posts
    // WM_CLOSE instead of calling DestroyWindow itself.
    DestroyWindow(window);
    return 0;
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

std::wstring WideClass(const char* name) {
  std::wstring wide;
  // The step through unsigned char keeps bytes above 0x7F from being sign-extended into wrong wide
  // characters.
  for (const char* c = name; *c != '\0'; ++c) wide += static_cast<wchar_t>(static_cast<unsigned char>(*c));
  return wide;
}

}  // namespace

StandInClientWindow::StandInClientWindow(const char* className) : connection_(std::make_unique<Connection>()) {
  Connection* connection = connection_.get();
  connection->className = WideClass(className);
  connection->thread = std::thread([connection] {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = StandInProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = connection->className.c_str();
    RegisterClassW(&windowClass);
    HWND window = CreateWindowExW(0, connection->className.c_str(), L"stand-in client", WS_OVERLAPPEDWINDOW, 0, 0, 200,
                                  100, nullptr, nullptr, windowClass.hInstance, nullptr);
    if (window != nullptr) SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(connection));
    {
      std::lock_guard<std::mutex> lock(connection->mutex);
      connection->window = window;
      connection->ready = true;
      connection->changed.notify_all();
    }
    if (window == nullptr) return;
    MSG message;
    // GetMessageW gives 0 for WM_QUIT and -1 for an error; both end the loop.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    UnregisterClassW(connection->className.c_str(), windowClass.hInstance);
  });
  std::unique_lock<std::mutex> lock(connection->mutex);
  connection->changed.wait(lock, [connection] { return connection->ready; });
}

StandInClientWindow::~StandInClientWindow() {
  HWND window = nullptr;
  {
    std::lock_guard<std::mutex> lock(connection_->mutex);
    window = connection_->window;
  }
  if (window != nullptr) PostMessageW(window, WM_CLOSE, 0, 0);
  connection_->thread.join();
}

std::optional<StandInClientWindow::Notification> StandInClientWindow::NextNotification() {
  std::unique_lock<std::mutex> lock(connection_->mutex);
  // Returns at once if a notification is already queued, and gives up with nullopt after two
  // seconds.
  if (!connection_->changed.wait_for(lock, std::chrono::seconds(2), [this] { return !connection_->received.empty(); }))
    return std::nullopt;
  Notification next = connection_->received.front();
  connection_->received.pop_front();
  return next;
}

}  // namespace updater
