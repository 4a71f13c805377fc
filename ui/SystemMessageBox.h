// The platform half of Desktop::ShowMessage (ui/Desktop.h). Internal to ui/.
#pragma once

#include <string>

namespace updater {

class Window;

// Shows a modal box with `title`, `text` (UTF-8) and one button captioned
// `buttonText` above `owner` (may be null) and returns once it is closed;
// false when no box could be shown. Window thread, not on the dummy driver.
// Linux: the layer's own box in the skin's font (ui/MessageBoxWindow.h),
// since SDL's X11 box draws with core fonts that garble Chinese text and
// shows nothing without them; the window thread's loop goes on meanwhile
// (posts, timers, other windows' paints). Only when the skin's face cannot
// be opened, SDL's box. Windows: the system's box (SDL's, a Unicode
// dialog), during which only the box's own events are handled.
bool ShowSystemMessageBox(const std::string& title, const std::string& text, const std::string& buttonText,
                          const Window* owner);

}  // namespace updater
