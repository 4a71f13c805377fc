// A message box drawn by the layer itself in the skin's font (ui/Font.h):
// a caption band with the title, the text, and one button. Used where the
// system's own box cannot be trusted to show the text (ui/SystemMessageBox.h).
#pragma once

#include <string>
#include <vector>

#include "ui/Control.h"
#include "ui/Font.h"
#include "ui/Geometry.h"
#include "ui/Window.h"

namespace updater {

// Where everything of a box goes, in box coordinates. Pure: the same font
// and words always give the same layout.
struct MessageBoxLayout {
  int width = 0;
  int height = 0;
  Rect caption;                    // the band the title is drawn in; drags the box
  Point titleOrigin;               // top-left corner of the title's line
  std::vector<std::string> lines;  // the text, broken to fit
  Point textOrigin;                // top-left corner of the first line
  int lineHeight = 0;
  Rect button;
};

// Lays out a box: lines break at '\n' and, when wider than about 420 pixels,
// between words or (Chinese) between characters.
MessageBoxLayout LayOutMessageBox(const Font& font, const std::string& title, const std::string& text,
                                  const std::string& buttonText);

// The box's colours, 0x00RRGGBB.
inline constexpr std::uint32_t kMessageBoxFace = 0xF0F0F0;
inline constexpr std::uint32_t kMessageBoxText = 0x000000;
inline constexpr std::uint32_t kMessageBoxCaption = 0x2B5797;
inline constexpr std::uint32_t kMessageBoxTitle = 0xFFFFFF;

// Window thread. The box: Enter, Esc, the close request and a click on the
// button end the modal loop run for it with 0.
class MessageBoxWindow : public Window {
 public:
  MessageBoxWindow(std::string title, std::string text, std::string buttonText);
  ~MessageBoxWindow() override;

  // Makes the box (hidden), centred on `owner` when it is shown, else on the
  // display, and kept above `owner`. False as Window::Create.
  bool Open(const Window* owner);
  const MessageBoxLayout& layout() const { return layout_; }

 protected:
  void paint_event(Image& surface) override;
  void command_event(int id) override;
  HitArea hit_test(Point point) override;

 private:
  class Button : public Control {
   public:
    explicit Button(const Font& font) : font_(font) {}

   protected:
    void paint_event(Image& surface) override;
    void mouseleave_event() override { Invalidate(); }
    void mousemove_event(Point) override { Invalidate(); }

   private:
    const Font& font_;
  };

  Font font_;
  std::string text_;
  std::string buttonText_;
  MessageBoxLayout layout_;
  Button button_{font_};
};

// Shows a MessageBoxWindow above `owner` and runs a modal loop until the
// player closes it; starts the Application for it when none runs. True when
// the box was shown. Window thread.
bool RunMessageBox(const std::string& title, const std::string& text, const std::string& buttonText,
                   const Window* owner);

}  // namespace updater
