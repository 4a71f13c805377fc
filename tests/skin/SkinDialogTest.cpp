/*
 * Tests the skinned dialog's caption buttons, hit areas, hover fades, window shape, title and
 * companion layer window in a headless application. Open creates a dialog of fixed size, Gesture
 * feeds it mouse steps, and the tests then read the dialog's state or compare its surface with
 * cells of the caption bitmaps. Button positions are measured from the right edge, so they change
 * with the window's width. Hover levels move only when a test advances the clock, which lets a
 * test inspect a button before any fade shows.
 */
#include "skin/SkinDialog.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "skin/SkinBitmap.h"
#include "tests/support/HeadlessUi.h"
#include "ui/Application.h"
#include "ui/Region.h"

namespace updater {

namespace {

// Opens the dialog's state to the tests and records what reaches it.
class TestDialog : public SkinDialog {
 public:
  using SkinDialog::buttonDisabled;
  using SkinDialog::buttonRect;
  using SkinDialog::buttonShown;
  using SkinDialog::captionButtonHeight;
  using SkinDialog::captionButtonWidth;
  using SkinDialog::fadeLevel;
  using SkinDialog::fadeTimerRunning;
  using SkinDialog::hit_test;
  using SkinDialog::hoverButton;
  using SkinDialog::marginTop;
  using SkinDialog::pressedButton;
  using SkinDialog::SkinDialog;

  // Counts cancel requests. The override does not call the base, so the dialog stays open and its
  // state can be checked after the click.
  int cancels = 0;
  int presses = 0;
  int clientPaints = 0;

 protected:
  void OnCancel() override { ++cancels; }
  void mousedown_event(Point point) override {
    // Counts before handing on, so that a press counts even if no button takes it. A press in an
    // area reported as caption never arrives here.
    ++presses;
    SkinDialog::mousedown_event(point);
  }
  // Counts client paints, so a test can show that a fade tick leaves the client area alone.
  void DrawClient(Image&, int, int) override { ++clientPaints; }
};

constexpr int kWidth = 300;
constexpr int kHeight = 200;

class SkinDialogTest : public HeadlessUiTest {
 protected:
  void TearDown() override {
    // Dialogs may be owned by owner_, so they have to go first. The member order gives the same
    // sequence if the fixture is destroyed without this.
    dialogs_.clear();
    owner_.reset();
    HeadlessUiTest::TearDown();
  }

  TestDialog& Open(DialogStyle style, bool owned = false, const std::string& title = "Title") {
    // One owner is created on first need and then shared by every owned dialog of the test.
    if (owned && !owner_) {
      owner_ = std::make_unique<Window>();
      WindowOptions options;
      options.rect = Rect::FromSize(0, 0, 400, 300);
      EXPECT_TRUE(owner_->Create(options));
    }
    dialogs_.push_back(std::make_unique<TestDialog>(style));
    // The reference stays valid when later calls grow the vector, because the vector holds
    // pointers and the dialogs themselves do not move.
    TestDialog& dialog = *dialogs_.back();
    WindowOptions options;
    options.title = title;
    options.rect = Rect::FromSize(100, 100, kWidth, kHeight);
    options.owner = owned ? owner_.get() : nullptr;
    EXPECT_TRUE(dialog.CreateDialog(options));
    dialog.Show();
    // Finishes the work queued by Show, so tests can read the surface and layout straight away.
    app().ProcessPending();
    return dialog;
  }

  // Steps are 'm' for move, 'd' for down and 'u' for up, in dialog coordinates. They are queued in
  // order and delivered in one pass, so a check between two steps needs two calls.
  void Gesture(TestDialog& dialog, const std::vector<std::tuple<char, int, int>>& steps) {
    for (const auto& [kind, x, y] : steps) {
      if (kind == 'm') app().InjectMouseMove(dialog, {x, y});
      if (kind == 'd') app().InjectMouseDown(dialog, {x, y});
      if (kind == 'u') app().InjectMouseUp(dialog, {x, y});
    }
    app().ProcessPending();
  }

  // Rounds down: a 17-pixel button from x 269 to 286 gives 277.
  static Point Centre(const Rect& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

  // The cell `cell` of caption bitmap `id` equals the dialog's pixels at `at`.
  static ::testing::AssertionResult ShowsCell(const Image& surface, const Rect& at, int id, int cell) {
    SkinBitmap strip;
    if (!strip.LoadFromResource(id)) return ::testing::AssertionFailure() << "no bitmap " << id;
    // Caption bitmaps hold five cells side by side. With cells of 17 pixels, cell 4 starts at x
    // 68.
    const int w = strip.GetWidth() / 5;
    for (int y = 0; y < strip.GetHeight(); ++y)
      for (int x = 0; x < w; ++x) {
        const std::uint32_t expected = strip.surface().pixel(cell * w + x, y) & 0xFFFFFF;
        const std::uint32_t actual = surface.pixel(at.left + x, at.top + y) & 0xFFFFFF;
        if (expected != actual)
          return ::testing::AssertionFailure()
                 << "bitmap " << id << " cell " << cell << " differs at " << x << "," << y;
      }
    return ::testing::AssertionSuccess();
  }

  std::unique_ptr<Window> owner_;
  std::vector<std::unique_ptr<TestDialog>> dialogs_;
};

TEST_F(SkinDialogTest, CaptionButtonsFollowTheStyleAndOwner) {
  struct Case {
    const char* name;
    DialogStyle style;
    bool owned;
    // Both arrays run close, maximise, minimise, while DialogStyle runs system menu, maximise box,
    // minimise box.
    std::array<bool, 3> shown;
    std::array<bool, 3> disabled;
  };
  // Without a system menu no button is shown, whatever the boxes say. An owned dialog with neither
  // box shows close alone, yet the other two are still marked disabled. Without an owner all three
  // appear, and minimise is enabled even though its box is off.
  const Case cases[] = {
      {"no system menu", {false, true, true}, false, {false, false, false}, {false, false, false}},
      {"system menu, owned", {true, false, false}, true, {true, false, false}, {false, true, true}},
      {"system menu, no owner", {true, false, false}, false, {true, true, true}, {false, true, false}},
      {"maximise box, owned", {true, true, false}, true, {true, true, true}, {false, false, true}},
      {"both boxes", {true, true, true}, true, {true, true, true}, {false, false, false}},
  };
  for (const Case& c : cases) {
    TestDialog& dialog = Open(c.style, c.owned);
    EXPECT_EQ(dialog.buttonShown, c.shown) << c.name;
    EXPECT_EQ(dialog.buttonDisabled, c.disabled) << c.name;
    // What is drawn: the normal cell, or the disabled one.
    const int ids[3] = {129, 131, 130};
    for (std::size_t i = 0; i < 3; ++i) {
      if (!c.shown[i]) continue;
      EXPECT_TRUE(ShowsCell(dialog.surface(), dialog.buttonRect[i], ids[i], c.disabled[i] ? 4 : 0)) << c.name;
    }
  }
}

TEST_F(SkinDialogTest, LayoutAndHitTest) {
  TestDialog& dialog = Open({true, true, true});
  EXPECT_EQ(dialog.captionButtonWidth, 17);
  EXPECT_EQ(dialog.captionButtonHeight, 17);
  // The order is top, bottom, left, right.
  EXPECT_EQ(dialog.margins(), (FrameMargins{26, 37, 6, 6}));
  // Buttons are 17 wide with a gap of 2, so each left edge lies 19 further from the right: 31, 50,
  // 69. At width 300 they start at 269, 250 and 231.
  EXPECT_EQ(dialog.buttonRect[SkinDialog::CloseButton], Rect::FromSize(kWidth - 31, 5, 17, 17));
  EXPECT_EQ(dialog.buttonRect[SkinDialog::MaximizeButton], Rect::FromSize(kWidth - 50, 5, 17, 17));
  EXPECT_EQ(dialog.buttonRect[SkinDialog::MinimizeButton], Rect::FromSize(kWidth - 69, 5, 17, 17));

  struct Case {
    Point point;
    DialogHit hit;
  };
  // The points sit on the edges of half-open rectangles. Close covers x 269 to 285 and y 5 to 21,
  // so (285,21) hits it and (286,10) is caption; x 248 falls in the gap between minimise and
  // maximise. The caption band includes row 26, and the bottom edge counts as client.
  const Case cases[] = {
      {{kWidth - 31, 5}, DialogHit::CloseButton},
      {{kWidth - 15, 21}, DialogHit::CloseButton},
      {{kWidth - 14, 10}, DialogHit::Caption},
      {{kWidth - 50, 10}, DialogHit::MaximizeButton},
      {{kWidth - 52, 10}, DialogHit::Caption},
      {{kWidth - 69, 21}, DialogHit::MinimizeButton},
      {{kWidth - 60, 22}, DialogHit::Caption},
      {{0, 0}, DialogHit::Caption},
      {{150, 26}, DialogHit::Caption},
      {{150, 27}, DialogHit::Client},
      {{3, kHeight - 1}, DialogHit::Client},
  };
  for (const Case& c : cases) EXPECT_EQ(dialog.HitTest(c.point), c.hit) << c.point.x << "," << c.point.y;

  // A disabled button still hit-tests as itself.
  TestDialog& plain = Open({true, false, false});
  EXPECT_TRUE(plain.buttonDisabled[SkinDialog::MaximizeButton]);
  EXPECT_EQ(plain.HitTest({kWidth - 45, 10}), DialogHit::MaximizeButton);
  // Buttons are reported to the window system as client area, so their presses arrive as ordinary
  // mouse events instead of starting a drag.
  EXPECT_EQ(plain.hit_test({kWidth - 45, 10}), HitArea::Client);
}

TEST_F(SkinDialogTest, WithoutSystemMenuTheWholeBandDrags) {
  TestDialog& dialog = Open({false, true, true});
  for (int y = 0; y <= 26; ++y) {
    // This x is where the close button would be; with no buttons shown it has to drag like the
    // rest of the band.
    EXPECT_EQ(dialog.hit_test({kWidth - 25, y}), HitArea::Caption) << y;
    EXPECT_EQ(dialog.hit_test({10, y}), HitArea::Caption) << y;
  }
  EXPECT_EQ(dialog.hit_test({10, 27}), HitArea::Client);
  // A press on the band goes to the system's drag, not to the dialog.
  Gesture(dialog, {{'m', 10, 10}, {'d', 10, 10}, {'u', 10, 10}});
  EXPECT_EQ(dialog.presses, 0);
}

TEST_F(SkinDialogTest, MaximisedWindowDoesNotStartACaptionDrag) {
  TestDialog& dialog = Open({true, true, true});
  dialog.Maximize();
  app().ProcessPending();
  ASSERT_TRUE(dialog.IsMaximized());
  EXPECT_EQ(dialog.HitTest({10, 10}), DialogHit::Caption);
  // HitTest still names the caption, but hit_test turns it into client area while maximised. The
  // press therefore reaches the dialog, which is why presses becomes 1 below.
  EXPECT_EQ(dialog.hit_test({10, 10}), HitArea::Client);
  Gesture(dialog, {{'m', 10, 10}, {'d', 10, 10}, {'u', 10, 10}});
  EXPECT_EQ(dialog.presses, 1);
}

TEST_F(SkinDialogTest, ReleaseActsOnlyOverThePressedButton) {
  const Point close = {kWidth - 25, 12};
  const Point elsewhere = {150, 100};
  struct Case {
    const char* name;
    std::vector<std::tuple<char, int, int>> gesture;
    int cancels;
  };
  // A click counts only when press and release fall on the same button, whatever happens between.
  // At width 300, x 275 is on close, 255 on maximise and 240 on minimise. The case released on
  // another button has no move before the release, so the release position itself must decide.
  const Case cases[] = {
      {"click", {{'m', close.x, close.y}, {'d', close.x, close.y}, {'u', close.x, close.y}}, 1},
      {"moved off",
       {{'m', close.x, close.y},
        {'d', close.x, close.y},
        {'m', elsewhere.x, elsewhere.y},
        {'u', elsewhere.x, elsewhere.y}},
       0},
      {"moved off and back",
       {{'m', close.x, close.y},
        {'d', close.x, close.y},
        {'m', elsewhere.x, elsewhere.y},
        {'m', close.x, close.y},
        {'u', close.x, close.y}},
       1},
      {"released on another button", {{'m', close.x, close.y}, {'d', close.x, close.y}, {'u', kWidth - 45, 12}}, 0},
      {"another button released on close",
       {{'m', kWidth - 60, 12}, {'d', kWidth - 60, 12}, {'u', close.x, close.y}},
       0},
      {"pressed elsewhere",
       {{'m', elsewhere.x, elsewhere.y},
        {'d', elsewhere.x, elsewhere.y},
        {'m', close.x, close.y},
        {'u', close.x, close.y}},
       0},
  };
  for (const Case& c : cases) {
    // A new dialog for each case, so that the counters and the pressed state start fresh.
    TestDialog& dialog = Open({true, true, true});
    Gesture(dialog, c.gesture);
    EXPECT_EQ(dialog.cancels, c.cancels) << c.name;
    // Whatever the outcome, the release has to clear the pressed button and give up the capture;
    // otherwise later mouse input would still go to this dialog.
    EXPECT_EQ(dialog.pressedButton, SkinDialog::kNoButton) << c.name;
    EXPECT_FALSE(dialog.HasCapture()) << c.name;
  }
}

TEST_F(SkinDialogTest, PressedButtonShowsItsPressedCellAndBlocksHover) {
  TestDialog& dialog = Open({true, true, true});
  const Rect close = dialog.buttonRect[SkinDialog::CloseButton];
  // Stops before the release, so the pressed state can be inspected halfway through the gesture.
  Gesture(dialog, {{'m', close.left + 3, 9}, {'d', close.left + 3, 9}});
  EXPECT_EQ(dialog.pressedButton, SkinDialog::CloseButton);
  EXPECT_TRUE(dialog.HasCapture());
  EXPECT_TRUE(ShowsCell(dialog.surface(), close, 129, 1));
  Gesture(dialog, {{'m', kWidth - 60, 10}});
  // The pointer is over minimise now, but while close is held the hover stays with it and no other
  // button lights up.
  EXPECT_EQ(dialog.hoverButton, SkinDialog::CloseButton);
  Gesture(dialog, {{'u', kWidth - 60, 10}});
  EXPECT_EQ(dialog.cancels, 0);
}

TEST_F(SkinDialogTest, DisabledButtonIsNeitherHoveredNorPressed) {
  TestDialog& dialog = Open({true, false, false});
  const Point maximise = Centre(dialog.buttonRect[SkinDialog::MaximizeButton]);
  // The disabled button still hit-tests as itself, so hover and press each have to check the
  // disabled flag.
  Gesture(dialog, {{'m', maximise.x, maximise.y}, {'d', maximise.x, maximise.y}});
  EXPECT_EQ(dialog.hoverButton, SkinDialog::kNoButton);
  EXPECT_EQ(dialog.pressedButton, SkinDialog::kNoButton);
  Gesture(dialog, {{'u', maximise.x, maximise.y}});
  EXPECT_FALSE(dialog.IsMaximized());
}

TEST_F(SkinDialogTest, MaximiseRestoreAndItsGlyph) {
  TestDialog& dialog = Open({true, true, true});
  const Rect normal = dialog.rect();
  EXPECT_TRUE(ShowsCell(dialog.surface(), dialog.buttonRect[SkinDialog::MaximizeButton], 131, 0));
  Point button = Centre(dialog.buttonRect[SkinDialog::MaximizeButton]);
  Gesture(dialog, {{'m', button.x, button.y}, {'d', button.x, button.y}, {'u', button.x, button.y}});
  ASSERT_TRUE(dialog.IsMaximized());
  // Maximising changes the width, so the layout must be measured again from the new right edge.
  EXPECT_EQ(dialog.buttonRect[SkinDialog::CloseButton].left, dialog.width() - 31);
  // While maximised the same button draws from bitmap 132 instead of 131. The clock has not moved,
  // so the fade is at 0 and the normal cell can be compared.
  EXPECT_TRUE(ShowsCell(dialog.surface(), dialog.buttonRect[SkinDialog::MaximizeButton], 132, 0));
  // The button moved with the right edge, so the old centre would miss it.
  button = Centre(dialog.buttonRect[SkinDialog::MaximizeButton]);
  Gesture(dialog, {{'m', 5, 100}, {'m', button.x, button.y}, {'d', button.x, button.y}, {'u', button.x, button.y}});
  EXPECT_FALSE(dialog.IsMaximized());
  EXPECT_EQ(dialog.rect(), normal);
  EXPECT_TRUE(ShowsCell(dialog.surface(), dialog.buttonRect[SkinDialog::MaximizeButton], 131, 0));
}

TEST_F(SkinDialogTest, MinimiseButtonMinimises) {
  TestDialog& dialog = Open({true, false, true});
  const Point button = Centre(dialog.buttonRect[SkinDialog::MinimizeButton]);
  Gesture(dialog, {{'m', button.x, button.y}, {'d', button.x, button.y}, {'u', button.x, button.y}});
  EXPECT_TRUE(dialog.IsMinimized());
}

TEST_F(SkinDialogTest, HoverFadesInEightTicksAndBack) {
  TestDialog& dialog = Open({true, true, true});
  const Rect close = dialog.buttonRect[SkinDialog::CloseButton];
  Gesture(dialog, {{'m', close.left + 2, 8}});
  EXPECT_EQ(dialog.hoverButton, SkinDialog::CloseButton);
  EXPECT_TRUE(dialog.fadeTimerRunning);
  // Hovering only starts the timer; the picture stays at the normal cell until the first tick.
  EXPECT_TRUE(ShowsCell(dialog.surface(), close, 129, 0));

  SkinBitmap strip;
  ASSERT_TRUE(strip.LoadFromResource(129));
  for (std::uint16_t level = 1; level <= 8; ++level) {
    // Read again for each level, so one stray client paint is reported at the tick that caused it.
    const int paintsBefore = dialog.clientPaints;
    app().AdvanceTime(30);
    EXPECT_EQ(dialog.fadeLevel[SkinDialog::CloseButton], level);
    // The timer stops on the tick that reaches level 8, not one tick later.
    EXPECT_EQ(dialog.fadeTimerRunning, level < 8) << level;
    // A tick repaints the caption buttons only.
    EXPECT_EQ(dialog.clientPaints, paintsBefore) << level;
    if (level == 3) {
      // Normal cell with the hover cell mixed over it at 3 * 255 / 8.
      SkinBitmap mixed;
      ASSERT_TRUE(mixed.CreateEx(17, 17, 16));
      strip.BitBlt(mixed.surface(), 0, 0, 17, 17, 0, 0);
      // Here the hover picture is cell 2, at x 34, unlike the skin button's strip, which keeps it
      // in cell 3. The opacity is 765 / 8, cut to 95.
      strip.BlendStretch(mixed.surface(), 0, 0, 17, 17, 34, 0, 17, 17, 95);
      for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 17; ++x)
          ASSERT_EQ(dialog.surface().pixel(close.left + x, close.top + y) & 0xFFFFFF,
                    mixed.surface().pixel(x, y) & 0xFFFFFF)
              << x << "," << y;
    }
  }
  EXPECT_TRUE(ShowsCell(dialog.surface(), close, 129, 2));
  // With the timer stopped, more time must not push the level past 8.
  app().AdvanceTime(30);
  EXPECT_EQ(dialog.fadeLevel[SkinDialog::CloseButton], 8);

  // Moving over the minimise button: close fades out while minimise fades in.
  const Rect minimise = dialog.buttonRect[SkinDialog::MinimizeButton];
  Gesture(dialog, {{'m', minimise.left + 2, 8}});
  EXPECT_EQ(dialog.hoverButton, SkinDialog::MinimizeButton);
  // Both fades advance on the same tick, so the two levels add up to 8: after tick 3 they are 5
  // and 3. The timer may stop only when both have arrived.
  for (int tick = 1; tick <= 8; ++tick) {
    app().AdvanceTime(30);
    EXPECT_EQ(dialog.fadeLevel[SkinDialog::CloseButton], 8 - tick);
    EXPECT_EQ(dialog.fadeLevel[SkinDialog::MinimizeButton], tick);
  }
  EXPECT_FALSE(dialog.fadeTimerRunning);
  EXPECT_TRUE(ShowsCell(dialog.surface(), close, 129, 0));
  EXPECT_TRUE(ShowsCell(dialog.surface(), minimise, 130, 2));

  // Off every button: the hover goes and its level falls back to 0.
  Gesture(dialog, {{'m', 150, 100}});
  EXPECT_EQ(dialog.hoverButton, SkinDialog::kNoButton);
  for (int tick = 1; tick <= 8; ++tick) app().AdvanceTime(30);
  EXPECT_EQ(dialog.fadeLevel[SkinDialog::MinimizeButton], 0);
  EXPECT_FALSE(dialog.fadeTimerRunning);
  EXPECT_TRUE(ShowsCell(dialog.surface(), minimise, 130, 0));
}

TEST_F(SkinDialogTest, ReshapeToZeroLeavesShapeAndLayoutButIdlesTheButtons) {
  TestDialog& dialog = Open({true, true, true});
  const Rect close = dialog.buttonRect[SkinDialog::CloseButton];
  ASSERT_NE(dialog.shape(), nullptr);
  const std::vector<Rect> shape = dialog.shape()->rects();
  // The shape and the image are kept as copies, because the comparison after the resize needs
  // their earlier state.
  const Image layer = dialog.layerWindow().layerImage();
  Gesture(dialog, {{'m', close.left + 2, 8}});
  app().AdvanceTime(30);
  // A fade in progress makes the reset below visible; from level 0 it would prove nothing.
  ASSERT_EQ(dialog.fadeLevel[SkinDialog::CloseButton], 1);

  // A width of zero leaves nothing to lay out. The old rectangles, shape and layer image are kept,
  // while hover, fade and timer are cleared so that no tick runs on an empty window.
  dialog.SetClientSize(0, kHeight);
  EXPECT_EQ(dialog.hoverButton, SkinDialog::kNoButton);
  EXPECT_EQ(dialog.fadeLevel[SkinDialog::CloseButton], 0);
  EXPECT_FALSE(dialog.fadeTimerRunning);
  EXPECT_EQ(dialog.buttonRect[SkinDialog::CloseButton], close);
  EXPECT_EQ(dialog.shape()->rects(), shape);
  EXPECT_EQ(dialog.layerWindow().layerImage().width(), layer.width());

  // Back to a size: a new layout, shape and layer image.
  dialog.SetClientSize(200, 100);
  EXPECT_EQ(dialog.buttonRect[SkinDialog::CloseButton].left, 200 - 31);
  EXPECT_EQ(dialog.shape()->Bounds(), (Rect{0, 0, 200, 100}));
  EXPECT_EQ(dialog.layerWindow().layerImage().width(), 200);
}

TEST_F(SkinDialogTest, WindowShapeIsTheRoundedRectangleLessTheFramesTransparentCorners) {
  TestDialog& dialog = Open({true, true, true});
  ASSERT_NE(dialog.shape(), nullptr);
  // Built one larger than the window in both directions, and the bottom row still has to be
  // inside, as the last check shows. Pixel (0,0) is not subtracted below because the rounding
  // already leaves it out.
  Region expected = Region::RoundRect(kWidth + 1, kHeight + 1, 5, 5);
  // The top pieces leave (0,0), (1,0) and (0,1) transparent, and their mirror.
  for (const Rect& pixel :
       {Rect{1, 0, 2, 1}, Rect{0, 1, 1, 2}, Rect{kWidth - 2, 0, kWidth - 1, 1}, Rect{kWidth - 1, 1, kWidth, 2}})
    expected.Subtract(Region(pixel));
  // Checks every row but only a few columns: the outer three on each side, where the corners are
  // cut, and one in the middle.
  for (int y = 0; y < kHeight; ++y)
    for (int x : {0, 1, 2, 3, kWidth / 2, kWidth - 3, kWidth - 2, kWidth - 1})
      EXPECT_EQ(dialog.shape()->Contains({x, y}), expected.Contains({x, y})) << x << "," << y;
  EXPECT_FALSE(dialog.shape()->Contains({0, 0}));
  EXPECT_TRUE(dialog.shape()->Contains({kWidth / 2, kHeight - 1}));
}

TEST_F(SkinDialogTest, TitleRepaintsAtOnceAndEndsWithAnEllipsisBeforeTheButtons) {
  TestDialog& dialog = Open({true, true, true}, false, "");
  // The dialog opens with an empty title so that this copy shows the bare caption; any later
  // difference in the band is title text.
  const Image bare = dialog.surface();
  // Sixty wide letters cannot fit between x 35 and the limit at 205, so the text has to be cut.
  dialog.SetTitle(std::string(60, 'W'));
  // No pass of the event loop has run: the caption changed at once.
  const Image titled = dialog.surface();
  bool changedLeft = false;
  for (int y = 2; y < 28; ++y) {
    for (int x = 35; x < kWidth - 95; ++x) changedLeft |= titled.pixel(x, y) != bare.pixel(x, y);
    // From x 205 on nothing may change, which covers the gap before the minimise button at 231 as
    // well as all three buttons.
    for (int x = kWidth - 95; x < kWidth; ++x) ASSERT_EQ(titled.pixel(x, y), bare.pixel(x, y)) << x << "," << y;
  }
  EXPECT_TRUE(changedLeft);
  // The text reaches close to the limit: the ellipsis stands in its last pixels.
  bool nearLimit = false;
  // Looks at the last 20 columns before the limit, x 185 to 204. A title cut much too early would
  // pass the checks above but fail here.
  for (int y = 2; y < 28; ++y)
    for (int x = kWidth - 115; x < kWidth - 95; ++x) nearLimit |= titled.pixel(x, y) != bare.pixel(x, y);
  EXPECT_TRUE(nearLimit);
}

TEST_F(SkinDialogTest, LayerFollowsTheDialogAndHandsOnCloseAndFocus) {
  TestDialog& dialog = Open({true, true, true});
  const FrameLayerWindow& layer = dialog.layerWindow();
  ASSERT_TRUE(layer.IsCreated());
  EXPECT_EQ(layer.owner(), &dialog);
  EXPECT_TRUE(layer.IsVisible());
  EXPECT_EQ(layer.rect(), dialog.rect());
  // The layer shows the corners only, less their fully transparent pixels
  // (the top-left piece's three outer pixels and their mirror).
  ASSERT_NE(layer.shape(), nullptr);
  EXPECT_FALSE(layer.shape()->Contains({0, 0}));
  EXPECT_FALSE(layer.shape()->Contains({kWidth - 1, 0}));
  EXPECT_FALSE(layer.shape()->Contains({kWidth / 2, kHeight / 2}));
  const Region corners = FrameLayerWindow::CornerArea(kWidth, kHeight);
  EXPECT_TRUE(corners.Contains({0, kHeight - 1}));
  EXPECT_TRUE(layer.shape()->Contains({0, kHeight - 1}));
  // The bottom-left pixel belongs to the corner area and is not cut from the shape, so the layer
  // must show its prepared image there.
  EXPECT_EQ(layer.surface().pixel(0, kHeight - 1) & 0xFFFFFF, layer.layerImage().pixel(0, kHeight - 1) & 0xFFFFFF);

  dialog.Move(40, 50);
  // Read without running the event loop: the layer has to move together with the dialog, not on a
  // later pass.
  EXPECT_EQ(layer.rect(), dialog.rect());
  dialog.Hide();
  EXPECT_FALSE(layer.IsVisible());
  dialog.Show();
  EXPECT_TRUE(layer.IsVisible());

  // The accessor gives read-only access, while injecting a close request and setting the focus
  // need a mutable window.
  auto& mutableLayer = const_cast<FrameLayerWindow&>(layer);
  app().InjectCloseRequest(mutableLayer);
  app().ProcessPending();
  // A close request sent to the layer ends up as the dialog's cancel. The layer must survive it,
  // since only the dialog's own destruction takes it down.
  EXPECT_EQ(dialog.cancels, 1);
  EXPECT_TRUE(layer.IsCreated());
  mutableLayer.Focus();
  EXPECT_TRUE(dialog.HasFocus());

  dialog.Destroy();
  EXPECT_FALSE(layer.IsCreated());
}

TEST_F(SkinDialogTest, CloseRequestReachesOnCancelAndTheDefaultEndsTheModalLoop) {
  TestDialog& dialog = Open({true, true, true});
  // Escape takes the same route as the close button and ends in OnCancel.
  app().InjectKeyDown(dialog, Key::Escape);
  app().ProcessPending();
  EXPECT_EQ(dialog.cancels, 1);

  // A plain SkinDialog, because the override in TestDialog swallows the cancel and the modal loop
  // would not end.
  SkinDialog plain;
  WindowOptions options;
  options.rect = Rect::FromSize(10, 10, 120, 80);
  ASSERT_TRUE(plain.CreateDialog(options));
  plain.Show();
  const Point close = Centre(Rect::FromSize(120 - 31, 5, 17, 17));
  // The click is queued before RunModal, which does not return until the dialog ends and delivers
  // these events itself. Nothing else in the test ends the loop. At width 120 the close button
  // starts at x 89, so the click lands at (97,13).
  app().InjectMouseMove(plain, close);
  app().InjectMouseDown(plain, close);
  app().InjectMouseUp(plain, close);
  EXPECT_EQ(app().RunModal(plain), kCancelCommand);
}

}  // namespace

}  // namespace updater
