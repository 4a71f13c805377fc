// The desktop's services the program uses: a message box and opening an
// address with the user's default handler.
#pragma once

#include <string>
#include <utility>

namespace updater {

class Window;

// The system desktop is Desktop::System(); code that shows messages or opens
// addresses takes a Desktop& so that tests can stand in one of their own.
class Desktop {
 public:
  virtual ~Desktop() = default;

  // Shows `text` (UTF-8) in a modal box titled `title` with one button
  // (buttonText(), "OK" until set), above `owner` when given, and returns
  // when the user closes it. Linux: the layer's own box in the skin's font,
  // legible in every language with or without a window manager; the window
  // thread's posts, timers and paints go on meanwhile. Windows: the system's
  // box; only its own events are handled meanwhile (ui/SystemMessageBox.h).
  // Window thread. False at once when no box can be shown: on the dummy
  // video driver, without a display, or when SDL fails.
  virtual bool ShowMessage(const std::string& title, const std::string& text, const Window* owner);

  // Hands `url` to the desktop's default handler (xdg-open) and returns
  // without waiting for it. False when the address is empty or the handler
  // could not be started. Any thread.
  virtual bool OpenUrl(const std::string& url);

  // The caption of the message box's one button, in the player's language;
  // set once at start-up, before any box is shown. Main thread.
  void SetButtonText(std::string text) { buttonText_ = std::move(text); }
  const std::string& buttonText() const { return buttonText_; }

  // The real desktop; lives for the whole process.
  static Desktop& System();

 private:
  std::string buttonText_ = "OK";
};

}  // namespace updater
