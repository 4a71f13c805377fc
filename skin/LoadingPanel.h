// A small borderless pop-up showing one line of status text centred on the
// panel picture "PNG_LOAD".
#pragma once

#include <string>

#include "ui/Font.h"
#include "ui/Image.h"
#include "ui/Window.h"

namespace updater {

// Window thread only. The panel is a borderless window without a task-bar
// entry, owned by the window that creates it (kept above it, destroyed with
// it). It has the size of "PNG_LOAD" (200 x 50 with the shipped picture;
// 0 x 0, and so never seen, when the picture cannot be loaded). The picture
// is decoded on every paint.
//
// Esc and Enter do nothing and a close request does nothing: the panel goes
// away only by Hide, or with its owner.
class LoadingPanel : public Window {
 public:
  LoadingPanel();
  ~LoadingPanel() override;

  // Creates the window owned by `owner` (may be null), runs OnInitDialog
  // and shows it. False when the window cannot be created.
  bool CreatePanel(Window* owner);

  // Sizes the panel to "PNG_LOAD" without moving it, then centres it over
  // its owner (over the screen when the owner is hidden, minimised or of no
  // size). Returns true.
  virtual bool OnInitDialog();

  // Sets the text, shows the panel and repaints it at once (the text may be
  // empty: the bare picture). The text is kept even when the panel has no
  // window.
  void ShowText(const std::string& newText);
  // Hide() (from Window) hides the panel.

  const std::string& shownText() const { return text; }

 protected:
  // The picture at (0, 0), then the text in black centred on one line with
  // an end ellipsis.
  void paint_event(Image& surface) override;
  // Esc and Enter are discarded.
  bool keydown_event(int key) override;
  void close_event() override;

  std::string text;
  Font font;  // "宋体", 12-pixel character height
};

}  // namespace updater
