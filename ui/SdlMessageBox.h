// SDL's own message box: on Windows the system's Unicode dialog, on X11 a
// box drawn with the server's core fonts. Internal to ui/.
#pragma once

#include <string>

namespace updater {

class Window;

// As ShowSystemMessageBox (ui/SystemMessageBox.h): a modal box with one
// button above `owner` (may be null); false when SDL cannot show one. Only the
// box's own events are handled while it is open. Window thread.
bool ShowSdlMessageBox(const std::string& title, const std::string& text, const std::string& buttonText,
                       const Window* owner);

}  // namespace updater
