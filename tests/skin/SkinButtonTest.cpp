/*
 * Drives the skin button inside a headless application and compares the pixels it shows with
 * images built straight from its strip of five cells. The fixture makes a parent window, each test
 * creates a button in it, and simulated mouse input and clock steps move the button between its
 * states. Injected input takes effect once ProcessPending runs, and one step of 30 on the clock
 * moves the hover fade by one level. Expected images use the same bitmap and font calls as
 * reference, so what is tested is the choice of cell, text offset, colour and blend.
 */
#include "skin/SkinButton.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "skin/SkinBitmap.h"
#include "tests/support/HeadlessUi.h"
#include "ui/Application.h"
#include "ui/Font.h"

namespace updater {

namespace {

// Finding this colour inside the button's rectangle means the button left that pixel unpainted.
constexpr std::uint32_t kParentColour = 0x3060C0;
constexpr std::uint32_t kMagenta = 0xFF00FF;

// A plain parent that paints one colour and records commands and presses.
class Parent : public Window {
 public:
  std::vector<int> commands;
  // Counts presses that reached the parent itself, so a click taken by the button must leave it
  // unchanged.
  int presses = 0;

 protected:
  void paint_event(Image& surface) override { surface.Fill(surface.clipBox(), kParentColour); }
  void command_event(int id) override { commands.push_back(id); }
  void mousedown_event(Point) override { ++presses; }
};

class TestButton : public SkinButton {
 public:
  using SkinButton::DrawItem;
  // When set, the strip drawn with instead of the resource.
  std::function<bool(SkinBitmap&)> strip;

 protected:
  // A hook that returns false stands for a strip that fails to load; an empty hook falls back to
  // the real resource.
  bool LoadStrip(SkinBitmap& bitmap) const override { return strip ? strip(bitmap) : SkinButton::LoadStrip(bitmap); }
};

class SkinButtonTest : public HeadlessUiTest {
 protected:
  void SetUp() override {
    HeadlessUiTest::SetUp();
    WindowOptions options;
    options.rect = Rect::FromSize(0, 0, 200, 100);
    ASSERT_TRUE(parent.Create(options));
    parent.Show();
  }
  void TearDown() override {
    // The child goes before its parent, and both go before the harness is torn down.
    button.Destroy();
    parent.Destroy();
    HeadlessUiTest::TearDown();
  }

  // The button's pixels as the parent shows them.
  Image Shown() {
    // Forces pending invalidation onto the surface first; otherwise the copy could show the state
    // before the last change.
    parent.RedrawNow();
    const Rect r = button.rect();
    Image image(r.width(), r.height());
    image.Copy(parent.surface(), 0, 0, r.width(), r.height(), r.left, r.top);
    return image;
  }

  static SkinBitmap Strip(int id) {
    SkinBitmap strip;
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. On failure the test carries on with an empty strip.
    EXPECT_TRUE(strip.LoadFromResource(id));
    return strip;
  }

  // Cell `cell` of `strip`, with `caption` drawn as the button draws it.
  // `shift` moves the caption's box down (2 while pressed).
  static Image Expected(const SkinBitmap& strip, int cell, const std::string& caption, int shift,
                        std::uint32_t colour) {
    const int w = strip.GetWidth() / 5;
    Image image(w, strip.GetHeight());
    strip.BitBlt(image, 0, 0, w, strip.GetHeight(), cell * w, 0);
    // The box keeps its height while it moves: for a 28-pixel cell it spans rows 1 to 28 normally
    // and 3 to 30 when pressed, so the centred text drops by exactly 2.
    Font().DrawText(image, caption, {0, 1 + shift, w, strip.GetHeight() + shift}, colour,
                    TextFormat::Center | TextFormat::VCenter | TextFormat::SingleLine | TextFormat::EndEllipsis);
    return image;
  }

  // Compares the low 24 bits only, so differences in the top byte are ignored, and reports the
  // first differing pixel.
  static ::testing::AssertionResult Same(const Image& a, const Image& b) {
    if (a.width() != b.width() || a.height() != b.height())
      return ::testing::AssertionFailure()
             << "sizes " << a.width() << "x" << a.height() << " and " << b.width() << "x" << b.height();
    for (int y = 0; y < a.height(); ++y)
      for (int x = 0; x < a.width(); ++x)
        if ((a.pixel(x, y) & 0xFFFFFF) != (b.pixel(x, y) & 0xFFFFFF))
          return ::testing::AssertionFailure() << "differs at " << x << "," << y;
    return ::testing::AssertionSuccess();
  }

  // The first row of `image` that differs from the plain cell.
  static int FirstTextRow(const Image& image, const SkinBitmap& strip, int cell) {
    // Needs an image of the cell's natural size, since pixels are compared one to one. The result
    // is -1 when nothing was drawn over the cell.
    const int w = strip.GetWidth() / 5;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if ((image.pixel(x, y) & 0xFFFFFF) != (strip.surface().pixel(cell * w + x, y) & 0xFFFFFF)) return y;
    return -1;
  }

  // Coordinates are the parent's. With the usual button at (10,20) sized 62 x 28, (20,30) is over
  // it and (150,80) is outside.
  void Move(int x, int y) {
    app().InjectMouseMove(parent, {x, y});
    app().ProcessPending();
  }

  Parent parent;
  TestButton button;
};

TEST_F(SkinButtonTest, TakesTheSizeOfOneCellOfItsStrip) {
  ASSERT_TRUE(button.Create(parent, 5, Rect::FromSize(10, 20, 90, 50), "全部取消"));
  // The requested 90 x 50 is replaced by the cell size; only the position is kept.
  EXPECT_EQ(button.rect(), Rect::FromSize(10, 20, 62, 28));
  EXPECT_TRUE(button.SetImages(216, false));
  EXPECT_EQ(button.rect(), Rect::FromSize(10, 20, 23, 24));
  button.SetImages(215, false);
  EXPECT_EQ(button.rect(), Rect::FromSize(10, 20, 23, 24));
  // Strips chosen before the button is attached take effect on Create.
  TestButton early;
  early.SetImages(215, false);
  ASSERT_TRUE(early.Create(parent, 6, Rect::FromSize(0, 0, 5, 5)));
  EXPECT_EQ(early.rect(), Rect::FromSize(0, 0, 23, 24));
}

TEST_F(SkinButtonTest, NormalButtonIsItsCellWithTheCaption) {
  ASSERT_TRUE(button.Create(parent, 5, Rect::FromSize(10, 20, 62, 28), "取消更新"));
  const SkinBitmap strip = Strip(217);
  EXPECT_TRUE(Same(Shown(), Expected(strip, 0, "取消更新", 0, 0x000000)));
}

TEST_F(SkinButtonTest, DisabledShowsCellFourWithGreyTextAndNeverFades) {
  ASSERT_TRUE(button.Create(parent, 5, Rect::FromSize(10, 20, 62, 28), "再次重试"));
  const SkinBitmap strip = Strip(217);
  // Half-way into a hover fade, then disabled: the disabled cell, no blend.
  Move(20, 30);
  app().AdvanceTime(30);
  app().AdvanceTime(30);
  // Confirms that a fade is really under way; without it the check after disabling could pass with
  // nothing to cancel.
  ASSERT_EQ(button.currentFadeLevel(), 2);
  button.Enable(false);
  EXPECT_TRUE(Same(Shown(), Expected(strip, 4, "再次重试", 0, SkinButton::kGrayTextColour)));
  // The pointer over a disabled button changes nothing.
  Move(30, 30);
  EXPECT_FALSE(button.isHover());
  // Eight ticks would complete a fade, so a level still at 0 shows that none was started.
  for (int tick = 0; tick < 8; ++tick) app().AdvanceTime(30);
  EXPECT_EQ(button.currentFadeLevel(), 0);
  EXPECT_TRUE(Same(Shown(), Expected(strip, 4, "再次重试", 0, SkinButton::kGrayTextColour)));
}

TEST_F(SkinButtonTest, PressedShowsCellOneAndTheCaptionTwoPixelsLower) {
  ASSERT_TRUE(button.Create(parent, 5, Rect::FromSize(10, 20, 62, 28), "全部取消"));
  const SkinBitmap strip = Strip(217);
  Image released(62, 28);
  button.DrawItem(released, false, false);
  Image pressed(62, 28);
  button.DrawItem(pressed, true, false);
  EXPECT_TRUE(Same(pressed, Expected(strip, 1, "全部取消", 2, 0x000000)));
  // Each image is compared with its own cell, so the difference between the cells' backgrounds is
  // not taken for text.
  const int releasedTop = FirstTextRow(released, strip, 0);
  ASSERT_GE(releasedTop, 0);
  EXPECT_EQ(FirstTextRow(pressed, strip, 1), releasedTop + 2);

  // Through the mouse: pressed while the button is down and the pointer on it.
  Move(20, 30);
  // Completes the hover fade before the press, which shows that the pressed cell replaces even a
  // full hover picture.
  for (int tick = 0; tick < 8; ++tick) app().AdvanceTime(30);
  app().InjectMouseDown(parent, {20, 30});
  app().ProcessPending();
  EXPECT_TRUE(Same(Shown(), Expected(strip, 1, "全部取消", 2, 0x000000)));
  app().InjectMouseUp(parent, {21, 31});
  app().ProcessPending();
  EXPECT_EQ(parent.commands, std::vector<int>{5});
  // The pointer is still over the button after the release, so the hover cell returns at full
  // strength.
  EXPECT_TRUE(Same(Shown(), Expected(strip, 3, "全部取消", 0, 0x000000)));
}

TEST_F(SkinButtonTest, HoverFadeReversesFromTheCurrentLevel) {
  ASSERT_TRUE(button.Create(parent, 5, Rect::FromSize(10, 20, 62, 28)));
  const SkinBitmap strip = Strip(217);
  Move(20, 30);
  EXPECT_TRUE(button.isHover());
  for (int tick = 1; tick <= 3; ++tick) {
    app().AdvanceTime(30);
    EXPECT_EQ(button.currentFadeLevel(), tick);
  }
  // At level 3: the normal cell with the hover cell mixed over it at 95.
  Image mixed(62, 28);
  strip.BitBlt(mixed, 0, 0, 62, 28, 0, 0);
  // The hover picture is cell 3, at x 186. The opacity is an integer division: 765 / 8 gives 95,
  // and rounding up to 96 could change pixels.
  strip.BlendStretch(mixed, 0, 0, 62, 28, 3 * 62, 0, 62, 28, 3 * 255 / 8);
  EXPECT_TRUE(Same(Shown(), mixed));

  Move(150, 80);
  EXPECT_FALSE(button.isHover());
  // Falls 2, 1, 0 from level 3; a fade that restarted from the top would give 7 first.
  for (int level = 2; level >= 0; --level) {
    app().AdvanceTime(30);
    EXPECT_EQ(button.currentFadeLevel(), level);
  }
  app().AdvanceTime(30);
  EXPECT_EQ(button.currentFadeLevel(), 0);

  Move(20, 30);
  // Two ticks more than needed, to show that the level stops at 8.
  for (int tick = 0; tick < 10; ++tick) app().AdvanceTime(30);
  EXPECT_EQ(button.currentFadeLevel(), 8);
  EXPECT_TRUE(Same(Shown(), Expected(strip, 3, "", 0, 0)));
  Move(150, 80);
  app().AdvanceTime(30);
  EXPECT_EQ(button.currentFadeLevel(), 7);
}

TEST_F(SkinButtonTest, SizesOtherThanTheCellStretchIt) {
  ASSERT_TRUE(button.Create(parent, 5, Rect::FromSize(10, 20, 62, 28)));
  const SkinBitmap strip = Strip(217);
  EXPECT_TRUE(Same(Shown(), Expected(strip, 0, "", 0, 0)));
  // Unlike Create, SetRect keeps the size it is given. Width doubles and height grows by half, so
  // the two directions scale independently.
  button.SetRect(Rect::FromSize(10, 20, 124, 42));
  Image stretched(124, 42);
  strip.StretchBlt(stretched, 0, 0, 124, 42, 0, 0, 62, 28);
  EXPECT_TRUE(Same(Shown(), stretched));
}

TEST_F(SkinButtonTest, MissingStripDrawsAPlainFaceWithTheCaption) {
  button.SetImages(9999, false);
  ASSERT_TRUE(button.Create(parent, 5, Rect::FromSize(10, 20, 62, 28), "OK"));
  EXPECT_EQ(button.rect().width(), 0);
  EXPECT_EQ(button.rect().height(), 0);
  // Without a cell to measure, Create leaves the button empty, so it needs an explicit size before
  // it can show anything.
  button.SetRect(Rect::FromSize(10, 20, 60, 24));
  const Image shown = Shown();
  EXPECT_EQ(shown.pixel(30, 2) & 0xFFFFFF, 0xF0F0F0u);  // the face
  EXPECT_NE(shown.pixel(0, 0) & 0xFFFFFF, kParentColour);
  bool caption = false;
  for (int y = 2; y < 22; ++y)
    for (int x = 2; x < 58; ++x) caption |= (shown.pixel(x, y) & 0xFFFFFF) < 0x808080;
  EXPECT_TRUE(caption);
}

TEST_F(SkinButtonTest, ShapedButtonLetsClicksThroughMagentaPixels) {
  // A 5-cell strip of 10 x 6 cells whose left three columns are magenta.
  button.strip = [](SkinBitmap& strip) {
    // Uses 32 bits per pixel because the colours differ only by their column number, which a
    // 16-bit format could not hold exactly.
    if (!strip.CreateEx(50, 6, 32)) return false;
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 50; ++x) strip.surface().pixel(x, y) = x % 10 < 3 ? kMagenta : 0x00A000u + x;
    return true;
  };
  // The hook supplies the strip, so no resource is read for this id. It has to be set before
  // Create, which takes the 10 x 6 size from it.
  button.SetImages(500, true);
  ASSERT_TRUE(button.Create(parent, 5, Rect::FromSize(40, 40, 1, 1)));
  EXPECT_EQ(button.rect(), Rect::FromSize(40, 40, 10, 6));
  ASSERT_NE(button.shape(), nullptr);

  const Image shown = Shown();
  EXPECT_EQ(shown.pixel(1, 2) & 0xFFFFFF, kParentColour);
  EXPECT_EQ(shown.pixel(5, 2) & 0xFFFFFF, 0x00A005u);

  // With the button at x 40, this is column 1, a magenta one, so the press lands on the parent.
  // The later click at x 46 is column 6 and reaches the button.
  app().InjectMouseMove(parent, {41, 42});
  app().InjectMouseDown(parent, {41, 42});
  app().InjectMouseUp(parent, {41, 42});
  app().ProcessPending();
  EXPECT_EQ(parent.presses, 1);
  EXPECT_TRUE(parent.commands.empty());
  app().InjectMouseMove(parent, {46, 42});
  app().InjectMouseDown(parent, {46, 42});
  app().InjectMouseUp(parent, {46, 42});
  app().ProcessPending();
  EXPECT_EQ(parent.commands, std::vector<int>{5});

  // The hover fade keeps the magenta pixels out too.
  for (int tick = 0; tick < 3; ++tick) app().AdvanceTime(30);
  // The pointer has rested on the button since the click, so the fade runs without another move
  // and the next check sees a blended picture.
  ASSERT_EQ(button.currentFadeLevel(), 3);
  EXPECT_EQ(Shown().pixel(1, 2) & 0xFFFFFF, kParentColour);
}

TEST_F(SkinButtonTest, HandCursorOverTheButton) {
  ASSERT_TRUE(button.Create(parent, 5, Rect::FromSize(10, 20, 62, 28)));
  Move(20, 30);
  ASSERT_NE(app().currentCursor(), nullptr);
  EXPECT_EQ(app().currentCursor()->kind(), Cursor::Kind::Hand);
  Move(150, 80);
  EXPECT_EQ(app().currentCursor()->kind(), Cursor::Kind::Arrow);
}

}  // namespace

}  // namespace updater
