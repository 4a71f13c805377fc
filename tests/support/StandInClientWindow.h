// A stand-in game client for the hand-off tests: one mapped top-level X11
// window of a known class on its own display connection. Kept apart from the
// ui headers, whose Window clashes with Xlib's.
#pragma once

#include <array>
#include <memory>
#include <optional>

namespace updater {

class StandInClientWindow {
 public:
  // Opens $DISPLAY and maps the window with WM_CLASS ("client", className).
  explicit StandInClientWindow(const char* className);
  ~StandInClientWindow();

  // message_type is ClientWindowNotifier::kMessageAtomName, format 32.
  struct Notification {
    int format = 0;
    std::array<long, 3> data{};
  };
  // The next notification that reaches the window, waiting up to about two
  // seconds.
  std::optional<Notification> NextNotification();

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
};

}  // namespace updater
