// A stand-in game client for the hand-off tests: one top-level window of a
// known class. X11: mapped on its own display connection, kept apart from the
// ui headers, whose Window clashes with Xlib's. Windows: a window of that
// registered class, pumped on a thread of its own.
#pragma once

#include <array>
#include <memory>
#include <optional>

namespace updater {

class StandInClientWindow {
 public:
  // X11: opens $DISPLAY and maps the window with WM_CLASS ("client",
  // className). Windows: registers the window class `className` (ASCII).
  explicit StandInClientWindow(const char* className);
  ~StandInClientWindow();

  // X11: message_type is ClientWindowNotifier::kMessageAtomName, format 32.
  // Windows: the message number, wParam and lParam, format 32.
  struct Notification {
    int format = 0;
    std::array<long, 3> data{};
  };
  // The next notification that reaches the window, waiting up to about two
  // seconds.
  std::optional<Notification> NextNotification();

  // The platform's state (a display connection, a window thread).
  struct Connection;

 private:
  std::unique_ptr<Connection> connection_;
};

}  // namespace updater
