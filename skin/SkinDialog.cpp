/*
 * Runs a borderless window that paints its own frame, caption and caption buttons and handles the
 * mouse on them. Mouse handlers record which button is hovered or pressed; the fade timer moves
 * one level per button towards that state, and painting reads both to choose or mix cells. A new
 * size goes through Reshape, which resets the button state, places the buttons, cuts the window's
 * shape and hands the layer a freshly painted image. The layer is created in OnInitDialog, after
 * the window itself, so the handlers that use it first check that it exists.
 */
#include "skin/SkinDialog.h"

#include <algorithm>
#include <string>

#include "skin/PngImage.h"
#include "skin/SkinBitmap.h"
#include "ui/Region.h"

namespace updater {

namespace {

constexpr int kNormalCell = 0;
constexpr int kPressedCell = 1;
constexpr int kHoverCell = 2;
constexpr int kDisabledCell = 4;

const SkinFrame::PieceNames kFramePieces = {"SKIN_WND_TL", "SKIN_WND_TM", "SKIN_WND_TR", "SKIN_WND_ML",
                                            "SKIN_WND_MR", "SKIN_WND_BL", "SKIN_WND_BM", "SKIN_WND_BR"};

}  // namespace

SkinDialog::SkinDialog(DialogStyle dialogStyle) : style(dialogStyle) {
  frame.Init(kFramePieces, PieceSource::Resources);
  SkinBitmap close;
  close.LoadFromResource(kCloseBitmap);
  // The close strip sets the cell size for all the caption buttons, so the other strips need cells
  // of the same size. If it does not load, the size is 0 x 0 and the buttons have no area.
  captionButtonWidth = close.GetWidth() / 5;
  captionButtonHeight = close.GetHeight();
  const FrameMargins frameMargins = frame.GetMargins();
  marginTop = frameMargins.top;
  marginBottom = frameMargins.bottom;
  marginLeft = frameMargins.left;
  marginRight = frameMargins.right;
}

SkinDialog::~SkinDialog() = default;

bool SkinDialog::CreateDialog(const WindowOptions& options) {
  WindowOptions borderless = options;
  borderless.borderless = true;
  if (!Create(borderless)) return false;
  OnInitDialog();
  return true;
}

bool SkinDialog::OnInitDialog() {
  hoverButton = kNoButton;
  pressedButton = kNoButton;
  buttonShown = {};
  buttonDisabled = {};
  if (style.systemMenu) {
    buttonShown = {true, true, true};
    buttonDisabled[CloseButton] = false;
    buttonDisabled[MaximizeButton] = !style.maximizeBox;
    // With the default style, a window without owner keeps minimise enabled, so maximise is shown
    // too, though disabled. With an owner both are disabled, and the test below hides them,
    // leaving close alone.
    buttonDisabled[MinimizeButton] = !(style.minimizeBox || owner() == nullptr);
    if (buttonDisabled[MaximizeButton] && buttonDisabled[MinimizeButton]) {
      buttonShown[MaximizeButton] = false;
      buttonShown[MinimizeButton] = false;
    }
  }
  // Must come before Reshape, which gives its painted image only to a layer that already exists.
  layer.CreateLayer(*this);
  Reshape(width(), height());
  return false;
}

void SkinDialog::Reshape(int cx, int cy) {
  hoverButton = kNoButton;
  pressedButton = kNoButton;
  // A timer still running is harmless: its next tick finds the levels at 0 and stops it, unless a
  // new hover has begun a fade by then.
  fadeTimerRunning = false;
  fadeLevel = {};
  if (cx == 0 || cy == 0) return;

  const int w = captionButtonWidth;
  const int h = captionButtonHeight;
  // With cx = 400 and cells 30 wide, the left edges are 356, 324 and 292. That leaves 14 pixels
  // free at the right and 2 between neighbours.
  buttonRect[CloseButton] = Rect::FromSize(cx - w - 14, 5, w, h);
  buttonRect[MaximizeButton] = Rect::FromSize(cx - 2 * w - 16, 5, w, h);
  buttonRect[MinimizeButton] = Rect::FromSize(cx - 3 * w - 18, 5, w, h);

  Image whole(cx, cy);
  PaintAll(whole, cx, cy);
  Region shape = Region::RoundRect(cx + 1, cy + 1, 5, 5);
  // A corner pixel the frame leaves fully transparent is not part of the
  // window: the desktop shows there, not the black of an unpainted pixel.
  constexpr int kCorner = 5;
  // The max and min bounds keep the corner boxes inside the image when the window is less than 5
  // pixels wide or high.
  for (const Point origin :
       {Point{0, 0}, Point{cx - kCorner, 0}, Point{0, cy - kCorner}, Point{cx - kCorner, cy - kCorner}}) {
    for (int y = std::max(origin.y, 0); y < std::min(origin.y + kCorner, cy); ++y)
      for (int x = std::max(origin.x, 0); x < std::min(origin.x + kCorner, cx); ++x)
        if ((whole.pixel(x, y) >> 24) == 0) shape.Subtract(Region(Rect{x, y, x + 1, y + 1}));
  }
  SetShape(shape);

  if (layer.IsCreated()) layer.UpdateLayer(whole);
}

void SkinDialog::PaintAll(Image& surface, int cx, int cy) {
  // The order matters: the interior lies beneath everything, the buttons cover the frame, and a
  // derived window's content comes last, over all of it.
  surface.Fill({marginLeft, marginTop, cx - marginRight, cy - marginBottom}, interiorColour);
  frame.DrawFrame(surface, {0, 0, cx, cy});
  DrawCaption(surface, cx);
  DrawCaptionButtons(surface);
  DrawClient(surface, cx, cy);
}

void SkinDialog::DrawCaption(Image& surface, int cx) {
  PngImage logo;
  logo.LoadFromResource("SKIN_WND_LOGO");
  if (!logo.IsNull()) logo.Draw(surface, 11, 6);
  // The title ends 95 pixels before the right edge whatever the button width, and also when no
  // buttons are shown.
  captionFont.DrawText(surface, title(), {35, 2, cx - 95, 28}, captionTextColour,
                       TextFormat::Left | TextFormat::VCenter | TextFormat::SingleLine | TextFormat::EndEllipsis);
}

void SkinDialog::DrawCaptionButtons(Image& surface) {
  const int w = captionButtonWidth;
  const int h = captionButtonHeight;
  for (int i = 0; i < CaptionButtonCount; ++i) {
    if (!buttonShown[i]) continue;
    SkinBitmap strip;
    const int stripId = i == CloseButton      ? kCloseBitmap
                        : i == MinimizeButton ? kMinimizeBitmap
                        : IsMaximized()       ? kRestoreBitmap
                                              : kMaximizeBitmap;
    if (!strip.LoadFromResource(stripId)) continue;
    const bool disabled = buttonDisabled[i];
    const bool pressed = i == pressedButton;
    const bool hovered = i == hoverButton;
    // hoverButton and pressedButton hold 255 when there is none, which matches no index of this
    // loop.
    const int cell = disabled ? kDisabledCell : pressed ? kPressedCell : hovered ? kHoverCell : kNormalCell;
    const Rect& rect = buttonRect[i];
    const bool fading =
        !disabled && !pressed && ((hovered && fadeLevel[i] < kFadeSteps) || (!hovered && fadeLevel[i] > 0));
    if (!fading) {
      strip.BitBlt(surface, rect.left, rect.top, w, h, cell * w, 0);
      continue;
    }
    SkinBitmap mixed;
    if (!mixed.CreateEx(w, h, 16)) continue;
    // At level 8 the hover cell is laid on with alpha 255 and replaces every pixel, so the normal
    // cell is not needed. At level 0 the normal cell is all there is.
    if (fadeLevel[i] < kFadeSteps) strip.BitBlt(mixed.surface(), 0, 0, w, h, kNormalCell * w, 0);
    if (fadeLevel[i] > 0) {
      const auto alpha = static_cast<std::uint8_t>(fadeLevel[i] * 255 / kFadeSteps);
      strip.BlendStretch(mixed.surface(), 0, 0, w, h, kHoverCell * w, 0, w, h, alpha);
    }
    mixed.BitBlt(surface, rect.left, rect.top, w, h, 0, 0);
  }
}

void SkinDialog::DrawClient(Image&, int, int) {}

std::uint8_t SkinDialog::ButtonAt(Point point) const {
  for (std::uint8_t i = 0; i < CaptionButtonCount; ++i) {
    if (buttonShown[i] && buttonRect[i].Contains(point)) return i;
  }
  return kNoButton;
}

DialogHit SkinDialog::HitTest(Point point) const {
  switch (ButtonAt(point)) {
    case CloseButton:
      return DialogHit::CloseButton;
    case MaximizeButton:
      return DialogHit::MaximizeButton;
    case MinimizeButton:
      return DialogHit::MinimizeButton;
  }
  if (point.y <= marginTop) return DialogHit::Caption;
  return DialogHit::Client;
}

HitArea SkinDialog::hit_test(Point point) {
  // A caption button inside the band is not Caption in HitTest, so its presses reach
  // mousedown_event instead of starting a drag. A maximised window has no drag area.
  if (!IsMaximized() && HitTest(point) == DialogHit::Caption) return HitArea::Caption;
  return HitArea::Client;
}

void SkinDialog::paint_event(Image& surface) {
  // A fade tick repaints the caption buttons alone, unless more of the
  // window was out of date meanwhile.
  if (!captionButtonsArea_.IsEmpty() && surface.clipBox() == captionButtonsArea_) {
    // Relies on timer_event having set captionButtonsArea_ to exactly the area it asks to redraw;
    // any other clip box gets the full paint.
    DrawCaptionButtons(surface);
    return;
  }
  PaintAll(surface, width(), height());
}

void SkinDialog::size_event(int width, int height) {
  // The layer takes the new size before Reshape hands it the image of that
  // size: a layered window (Windows) shows only an image of its own size.
  if (layer.IsCreated()) layer.SetRect(rect());
  Reshape(width, height);
}

void SkinDialog::position_changed_event(const Rect& screenRect) {
  if (layer.IsCreated()) layer.SetRect(screenRect);
}

void SkinDialog::show_event(bool shown) {
  if (!layer.IsCreated()) return;
  if (shown) {
    layer.Show();
  } else {
    layer.Hide();
  }
}

void SkinDialog::StartFadeTimer() {
  if (fadeTimerRunning) return;
  fadeTimerRunning = true;
  SetTimer(kFadeTimer, kFadeIntervalMs);
}

void SkinDialog::mousemove_event(Point point) {
  if (pressedButton != kNoButton) return;
  const std::uint8_t candidate = ButtonAt(point);
  if (candidate != kNoButton) {
    if (candidate == hoverButton) return;
    // A disabled button counts as no hover, so moving onto it from an enabled neighbour lets the
    // neighbour fade out.
    hoverButton = buttonDisabled[candidate] ? kNoButton : candidate;
    StartFadeTimer();
    return;
  }
  if (hoverButton == kNoButton) return;
  hoverButton = kNoButton;
  StartFadeTimer();
}

void SkinDialog::mousedown_event(Point point) {
  Focus();
  const std::uint8_t button = ButtonAt(point);
  if (pressedButton == kNoButton && button != kNoButton && !buttonDisabled[button]) {
    pressedButton = button;
    CaptureMouse();
    RedrawNow();
  }
  // A press on the caption band is the system's window drag (hit_test); it
  // does not arrive here.
}

void SkinDialog::mouseup_event(Point point) {
  if (pressedButton == kNoButton) return;
  ReleaseMouse();
  // Releasing anywhere else cancels the press: no action runs, and the button is only drawn as
  // released.
  if (ButtonAt(point) == pressedButton) {
    if (pressedButton == CloseButton) {
      PostCloseRequest();
    } else if (pressedButton == MaximizeButton) {
      if (IsMaximized()) {
        Restore();
      } else {
        Maximize();
      }
    } else {
      Minimize();
    }
  }
  pressedButton = kNoButton;
  RedrawNow();
}

void SkinDialog::capturelost_event() {
  if (pressedButton == kNoButton) return;
  pressedButton = kNoButton;
  RedrawNow();
}

void SkinDialog::timer_event(int id) {
  if (id != kFadeTimer) return;
  bool between = false;
  for (int i = 0; i < CaptionButtonCount; ++i) {
    if (i == hoverButton) {
      if (fadeLevel[i] < kFadeSteps) ++fadeLevel[i];
    } else if (fadeLevel[i] > 0) {
      --fadeLevel[i];
    }
    // Tested after the step. When the hover goes from close at level 8 to maximise at 0, the first
    // tick gives 7 and 1, the eighth 0 and 8, and that one stops the timer.
    if (fadeLevel[i] > 0 && fadeLevel[i] < kFadeSteps) between = true;
  }
  if (!between) {
    fadeTimerRunning = false;
    KillTimer(kFadeTimer);
  }
  Region buttons;
  for (int i = 0; i < CaptionButtonCount; ++i) {
    if (buttonShown[i]) buttons.Union(buttonRect[i]);
  }
  const Rect area = buttons.Bounds();
  if (area.IsEmpty()) return;
  // Set only around RedrawNow, so that the paint it causes can recognise itself; cleared
  // afterwards, or a later paint with the same clip box would skip the frame and content.
  captionButtonsArea_ = area;
  RedrawNow(area);
  captionButtonsArea_ = {};
}

void SkinDialog::command_event(int id) {
  if (id == kCancelCommand) {
    OnCancel();
  } else if (id == kOkCommand) {
    OnOK();
  }
}

void SkinDialog::OnOK() { EndModal(kOkCommand); }

void SkinDialog::OnCancel() { EndModal(kCancelCommand); }

// captionButtonsArea_ is empty here, so this takes the full paint, which draws the new title over
// a fresh frame.
void SkinDialog::title_changed_event() { RedrawNow(); }

}  // namespace updater
