// The push button of the skinned windows: drawn from a strip of five state
// cells, cross-fading between its normal and hover cells, its caption
// centred on the image.
#pragma once

#include <cstdint>
#include <string>

#include "skin/SkinBitmap.h"
#include "ui/Control.h"
#include "ui/Font.h"
#include "ui/Geometry.h"
#include "ui/Image.h"
#include "ui/Window.h"

namespace updater {

// Window thread only. A lightweight control (Control): the parent window
// routes the mouse to it and draws it; a click (press and release over the
// button) sends command_event(id) to the parent.
//
// Strips: a bitmap resource of 5W x H, cells of W x H side by side: 0 normal,
// 1 pressed, 2 unused, 3 hover, 4 disabled. The default strip is bitmap 217
// (cells of 62 x 28); 215 and 216 are the page arrows (23 x 24). The strip is
// loaded on every paint.
//
// Size: the button always has the size of one cell of its strip (set when it
// is created and by SetImages); whatever rectangle it was given, only its
// top-left corner counts. A strip that fails to load counts as 0 x 0; the
// button then draws (if given a size by SetRect) a plain push-button face
// with its caption. A size other than the cell's stretches the cell.
//
// Shaped buttons take the shape of the non-magenta pixels of their normal
// cell: magenta pixels show the parent and clicks there reach the parent.
//
// Hover fade: the pointer entering the button starts timer 10 (30 ms); each
// tick moves fadeLevel one step towards 8 while hovered, towards 0 when not,
// reversing from wherever it stands; the timer stops at 0 or 8. A disabled
// or pressed button draws its cell without fading.
//
// Colours are 0x00RRGGBB.
class SkinButton : public Control {
 public:
  static constexpr int kDefaultStrip = 217;
  static constexpr int kFadeTimer = 10;
  static constexpr std::uint32_t kFadeIntervalMs = 30;
  static constexpr std::uint16_t kFadeSteps = 8;
  static constexpr std::uint32_t kTransparentColour = 0xFF00FF;
  // The caption colour of a disabled button (the system's grey text).
  static constexpr std::uint32_t kGrayTextColour = 0x6D6D6D;

  SkinButton();
  ~SkinButton() override;

  // Attaches the button to `parent` with `caption` at rect's top-left
  // corner and sizes it to one cell (ApplyImage). Hover and fade start
  // cleared. False when it is already attached.
  bool Create(Window& parent, int id, const Rect& rect, const std::string& caption = {});

  // Chooses the strip (bitmap resource `stripId`; 0 means the default strip)
  // and whether the button is shaped; applies it when attached (ApplyImage)
  // and repaints at once. May come before Create: it then takes effect on
  // Create. Returns true.
  bool SetImages(int stripId, bool shapedButton);

  // Loads the strip and sizes the button to one cell without moving it; a
  // shaped button gets the region of the strip's non-magenta pixels, others
  // none. Nothing happens while the button is not attached.
  void ApplyImage();

  void SetTextColour(std::uint32_t colour);

  bool isHover() const { return hover; }
  bool isShaped() const { return shaped; }
  std::uint16_t currentFadeLevel() const { return fadeLevel; }
  int stripId() const { return imageId != 0 ? imageId : kDefaultStrip; }

 protected:
  // Draws the button into `surface` (the button's size, holding the parent's
  // pixels): the cell for the state (disabled 4, else selected 1, else hover
  // 3, else 0), faded or not, then the caption centred on one line with an
  // end ellipsis in the client rectangle with its top moved down 1 pixel
  // (while selected, that box moved down 2 more pixels), grey when disabled.
  virtual void DrawItem(Image& surface, bool selected, bool disabled);

  void paint_event(Image& surface) override;
  void mousemove_event(Point point) override;
  void mouseleave_event() override;
  void timer_event(int id) override;
  // The hand cursor.
  bool setcursor_event(Point point) override;

  // Loads the strip to draw with (bitmap stripId() of the program's
  // resources); false when it cannot. Called on every paint and by
  // ApplyImage.
  virtual bool LoadStrip(SkinBitmap& strip) const;

  bool hover = false;
  bool shaped = false;
  std::uint16_t fadeLevel = 0;
  std::uint32_t textColour = 0x000000;
  int imageId = 0;
  Font font;  // "宋体", 12-pixel character height

 private:
  void DrawCaption(Image& surface, bool selected, bool disabled) const;
  void DrawPlainFace(Image& surface, bool selected, bool disabled) const;
};

}  // namespace updater
