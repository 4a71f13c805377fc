// The base of the skinned top-level windows: a caption-less, rounded window
// that draws its own nine-piece frame, caption (logo and title) and caption
// buttons (close, maximise/restore, minimise, with a hover fade), and leaves
// the content to DrawClient.
#pragma once

#include <array>
#include <cstdint>

#include "skin/FrameLayerWindow.h"
#include "skin/SkinFrame.h"
#include "ui/Font.h"
#include "ui/Geometry.h"
#include "ui/Image.h"
#include "ui/Window.h"

namespace updater {

// The window styles the caption buttons follow, given at construction.
struct DialogStyle {
  bool systemMenu = true;    // without it the caption has no buttons at all
  bool maximizeBox = false;  // maximise/restore is enabled
  bool minimizeBox = false;  // minimise is enabled (also enabled for a window without owner)
};

// What a client point of the dialog is (the classic hit-test codes).
enum class DialogHit : int { Client = 1, Caption = 2, MinimizeButton = 8, MaximizeButton = 9, CloseButton = 20 };

// Window thread only.
//
// Life: construct (the frame pieces and bitmap 129 are measured), then
// CreateDialog, which makes the (hidden, borderless) window and runs
// OnInitDialog; show it with Show() or run it with Application::RunModal.
// The dialog owns its frame, caption font and layer window; destroying the
// dialog destroys the layer.
//
// Painting: every paint runs PaintAll over the window's off-screen image:
// interior fill, frame, caption, caption buttons, then DrawClient. The frame
// pieces, the logo and the button bitmaps are loaded on every paint.
//
// Derived windows that override size_event, position_changed_event,
// show_event, mousemove_event, mousedown_event, mouseup_event, timer_event,
// command_event, title_changed_event or hit_test call this class's handler
// too (mousedown_event first, then their own work). Timer id 10 is the fade
// timer and belongs to this class.
//
// Commands: kCancelCommand (Esc, a close request, the close caption button)
// calls OnCancel, kOkCommand (Enter) OnOK. There are no native child
// controls here, so there are no colour requests to answer;
// controlTextColour is kept for derived windows to draw their texts with.
//
// Colours are 0x00RRGGBB.
class SkinDialog : public Window {
 public:
  enum CaptionButton : std::uint8_t { CloseButton = 0, MaximizeButton = 1, MinimizeButton = 2, CaptionButtonCount = 3 };
  static constexpr std::uint8_t kNoButton = 255;
  static constexpr int kFadeTimer = 10;
  static constexpr std::uint32_t kFadeIntervalMs = 30;
  static constexpr std::uint16_t kFadeSteps = 8;
  // Bitmap strips of the caption buttons: five cells side by side, 0 normal,
  // 1 pressed, 2 hover, 4 disabled.
  static constexpr int kCloseBitmap = 129;
  static constexpr int kMinimizeBitmap = 130;
  static constexpr int kMaximizeBitmap = 131;
  static constexpr int kRestoreBitmap = 132;

  explicit SkinDialog(DialogStyle style = {});
  ~SkinDialog() override;

  // Creates the window from `options` (borderless is forced; the owner and
  // task-bar entry are as given), hidden, then runs OnInitDialog. False when
  // the window cannot be created (OnInitDialog is then not run).
  bool CreateDialog(const WindowOptions& options);

  // Sets the caption buttons from the style and owner: with systemMenu,
  // close is shown and enabled, maximise shown and disabled unless
  // maximizeBox, minimise shown and disabled unless minimizeBox or the
  // window has no owner; when both maximise and minimise are disabled both
  // are hidden. Without systemMenu no button is shown. Then creates the layer
  // window and runs Reshape with the client size. Returns false (no default
  // focus), like the dialog it stands for. Derived windows call it first.
  virtual bool OnInitDialog();

  // Returns the caption buttons to idle (no hover, no press, fade levels 0,
  // fadeTimerRunning false; a running timer is left to stop itself). Stops
  // there when cx or cy is 0. Otherwise lays out the caption buttons (top 5,
  // close at cx - W - 14, maximise at cx - 2W - 16, minimise at cx - 3W - 18,
  // each W x H), paints the whole window into a new cx x cy image, gives the
  // window the shape Region::RoundRect(cx + 1, cy + 1, 5, 5) less the pixels
  // of the 5 x 5 corner boxes that the frame leaves fully transparent (the
  // frame's rounding may cut deeper than the region's), and, when the layer
  // exists, hands it that image.
  void Reshape(int cx, int cy);

  // Draws the whole window into `surface` (cx x cy, clipped to its clip box).
  void PaintAll(Image& surface, int cx, int cy);

  // In this order: a shown button whose rectangle holds the point (close,
  // maximise, minimise; disabled ones too), then y <= marginTop is the
  // caption, else the client.
  DialogHit HitTest(Point point) const;

  FrameMargins margins() const { return {marginTop, marginBottom, marginLeft, marginRight}; }
  const FrameLayerWindow& layerWindow() const { return layer; }

 protected:
  // The content hook, called last in every paint (and by Reshape for the
  // layer's image, also from OnInitDialog) with the image, the client width
  // and height. The image's clip box is the part being painted. Empty here.
  virtual void DrawClient(Image& surface, int width, int height);

  // Default: end the modal loop with kOkCommand / kCancelCommand.
  virtual void OnOK();
  virtual void OnCancel();

  void paint_event(Image& surface) override;
  // Gives the layer the dialog's rectangle first, then runs Reshape.
  void size_event(int width, int height) override;
  // Keeps the layer on the dialog's rectangle (a zero size included, which
  // takes the layer off the screen with the dialog).
  void position_changed_event(const Rect& screenRect) override;
  void show_event(bool shown) override;
  // Hover: ignored while a button is pressed. The first shown button under
  // the point becomes the hover when it is enabled; leaving every button
  // drops the hover. A change starts the fade timer. There is no leave
  // tracking: a hover stays until the pointer moves elsewhere in the window.
  void mousemove_event(Point point) override;
  // Takes the focus. A press on a shown, enabled caption button presses it
  // (mouse captured, repainted at once). Presses on the caption band never
  // arrive here: hit_test hands them to the system's window drag.
  void mousedown_event(Point point) override;
  // With a button pressed: releases the capture and acts when released over
  // the same button (close: a close request to this window; maximise:
  // restore or maximise; minimise: minimise); then no button is pressed and
  // the window repaints at once.
  void mouseup_event(Point point) override;
  // The press of a caption button lost its release: no button is pressed,
  // nothing is done, and the window repaints at once.
  void capturelost_event() override;
  // Timer 10: the hovered button's fade level rises by 1 up to 8, the
  // others fall by 1 down to 0; the timer stops once no level is between;
  // the caption buttons alone are repainted.
  void timer_event(int id) override;
  void command_event(int id) override;
  // The caption is repainted at once.
  void title_changed_event() override;
  // Caption (drag) for the caption band, unless the window is maximised or a
  // caption button is there.
  HitArea hit_test(Point point) override;

  DialogStyle style;
  std::uint32_t captionTextColour = 0xFFFFFF;
  std::uint32_t interiorColour = 0x000000;
  std::uint32_t controlTextColour = 0x000000;
  Font captionFont;  // "宋体", 12-pixel character height
  SkinFrame frame;
  int captionButtonWidth = 0;  // width of bitmap 129 / 5
  int captionButtonHeight = 0;
  int marginTop = 0;
  int marginBottom = 0;
  int marginLeft = 0;
  int marginRight = 0;
  std::uint8_t hoverButton = kNoButton;
  std::uint8_t pressedButton = kNoButton;
  std::array<bool, CaptionButtonCount> buttonShown{};
  std::array<bool, CaptionButtonCount> buttonDisabled{};
  bool fadeTimerRunning = false;
  std::array<std::uint16_t, CaptionButtonCount> fadeLevel{};
  std::array<Rect, CaptionButtonCount> buttonRect{};
  FrameLayerWindow layer;

 private:
  void DrawCaption(Image& surface, int cx);
  void DrawCaptionButtons(Image& surface);
  void StartFadeTimer();
  // The first shown caption button whose rectangle holds the point (close,
  // maximise, minimise), or kNoButton.
  std::uint8_t ButtonAt(Point point) const;

  Rect captionButtonsArea_;  // set while a fade tick repaints the caption buttons
};

}  // namespace updater
