// Finds an already running game client by the class of its top-level window
// (X11's WM_CLASS, a Windows window class) and tells it that the update is
// over.
#pragma once

#include <cstdint>
#include <string>

namespace updater {

// The notification on X11 is a ClientMessage of format 32 sent to the
// client's top-level window: message_type is the atom named kMessageAtomName
// and data.l[0..2] hold the message number, its first parameter and its
// second parameter (for the hand-off: 2024, 20, server id * 65536 + kind id).
// On Windows it is the window message of that number with the first
// parameter as wParam and the second as lParam, sent with
// SendMessageTimeoutW (a client that does not answer within 5 s is given up,
// the call still counts as a notification); the window is found with
// FindWindowW by its class name, restored and brought to the foreground.
class ClientWindowNotifier {
 public:
  static constexpr const char* kMessageAtomName = "GAME_UPDATER_NOTIFY";

  struct Notification {
    std::uint32_t message = 0;
    std::uint32_t firstParameter = 0;
    std::uint32_t secondParameter = 0;
  };

  // Windows: as above. X11: looks on the display named by $DISPLAY for a top-level window whose
  // WM_CLASS instance or class equals `windowClass`. When one is found it is
  // raised, activated (_NET_ACTIVE_WINDOW, and the input focus where no
  // window manager does it) and sent `notification`; the call returns after
  // the X server has taken the message. False, and nothing sent, when there is
  // no display, the class is empty, or no such window exists. Any thread; it
  // opens and closes its own display connection.
  static bool NotifyRunningClient(const std::string& windowClass, const Notification& notification);
};

}  // namespace updater
