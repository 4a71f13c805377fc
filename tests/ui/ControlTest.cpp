/*
 * Tests how a window shares mouse input, painting, timers and the cursor with the controls placed
 * on it. Each test injects a gesture, lets the application process it and compares the event lists
 * recorded by the window and the control. Window events carry window coordinates and control
 * events are relative to the control's corner, so (45, 25) reaches the control at (40, 20) as 5,5.
 * Run handles the pending work itself before returning, so its results can be checked straight
 * after the call.
 */
#include "ui/Control.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/HeadlessUi.h"
#include "tests/ui/Recorders.h"
#include "ui/Application.h"
#include "ui/Region.h"

namespace updater {

namespace {

using Events = std::vector<std::string>;

// A 100 x 60 window with one 20 x 10 control at (40, 20), id 7.
class ControlTest : public HeadlessUiTest {
 protected:
  void SetUp() override {
    HeadlessUiTest::SetUp();
    ASSERT_TRUE(window.CreateAt({0, 0, 100, 60}));
    ASSERT_TRUE(button.Create(window, 7, Rect::FromSize(40, 20, 20, 10)));
    window.painter = [](Image& surface) { surface.Fill({0, 0, 100, 60}, 0x0000FF); };
    window.Show();
    app().ProcessPending();
    // Drops what creating and showing the window recorded, so that tests compare only their own
    // events.
    window.Clear();
  }
  void TearDown() override {
    // The control goes before its window, and both go before the base fixture is torn down.
    button.Destroy();
    window.Destroy();
    HeadlessUiTest::TearDown();
  }

  // Injects a gesture: "m x y" move, "d x y" press, "u x y" release.
  void Run(const std::vector<std::tuple<char, int, int>>& gesture) {
    for (const auto& [kind, x, y] : gesture) {
      if (kind == 'm') app().InjectMouseMove(window, {x, y});
      if (kind == 'd') app().InjectMouseDown(window, {x, y});
      if (kind == 'u') app().InjectMouseUp(window, {x, y});
    }
    app().ProcessPending();
  }

  RecordingWindow window;
  RecordingControl button;
};

TEST_F(ControlTest, PointerEntersAndLeavesTheControl) {
  Run({{'m', 10, 10}, {'m', 45, 25}, {'m', 46, 25}, {'m', 10, 10}});
  // Crossing out of the control gives it one leave, while the move that caused it goes to the
  // window. The window does not see the moves over the control.
  EXPECT_EQ(button.events, (Events{"move 5,5", "move 6,5", "leave"}));
  EXPECT_EQ(window.events, (Events{"move 10,10", "move 10,10"}));
  Run({{'m', 45, 25}});
  app().InjectMouseLeave(window);
  app().ProcessPending();
  EXPECT_EQ(button.events.back(), "leave");
  EXPECT_EQ(window.events.back(), "leave");
}

TEST_F(ControlTest, AClickIsAPressAndAReleaseOverTheControl) {
  struct Case {
    const char* name;
    std::vector<std::tuple<char, int, int>> gesture;
    bool command;
  };
  const Case cases[] = {
      {"release over", {{'m', 45, 25}, {'d', 45, 25}, {'u', 50, 28}}, true},
      {"moved off and released", {{'m', 45, 25}, {'d', 45, 25}, {'m', 10, 10}, {'u', 10, 10}}, false},
      {"moved off and back", {{'m', 45, 25}, {'d', 45, 25}, {'m', 10, 10}, {'m', 45, 25}, {'u', 45, 25}}, true},
      {"pressed elsewhere", {{'m', 10, 10}, {'d', 10, 10}, {'m', 45, 25}, {'u', 45, 25}}, false},
  };
  for (const Case& c : cases) {
    window.Clear();
    Run(c.gesture);
    const bool commanded = std::find(window.events.begin(), window.events.end(), "command 7") != window.events.end();
    EXPECT_EQ(commanded, c.command) << c.name;
    // Moves the pointer to an empty part of the window so the next case does not start over the
    // control.
    Run({{'m', 90, 50}});
  }
}

TEST_F(ControlTest, ThePressedControlGetsEveryMoveAndTheReleaseAlone) {
  Run({{'m', 45, 25}, {'d', 45, 25}});
  EXPECT_TRUE(button.IsPressed());
  Run({{'m', 10, 10}});
  EXPECT_FALSE(button.IsPressed());  // the pointer is off: a release would not click
  Run({{'u', 10, 10}});
  // The control keeps the mouse while pressed, so (10, 10) arrives as 10 - 40, 10 - 20 = -30,-10.
  // The leave is held back until after the release.
  EXPECT_EQ(button.events, (Events{"move 5,5", "down 5,5", "move -30,-10", "up -30,-10", "leave"}));
  EXPECT_TRUE(window.events.empty());
}

TEST_F(ControlTest, ADisabledControlGetsNothingAndItsParentTheClicks) {
  Run({{'m', 45, 25}});
  button.events.clear();
  button.Enable(false);
  // The leave comes straight from Enable(false), without any pending work being processed.
  EXPECT_EQ(button.events, (Events{"leave"}));
  button.events.clear();
  Run({{'m', 46, 25}, {'d', 46, 25}, {'u', 46, 25}});
  EXPECT_TRUE(button.events.empty());
  EXPECT_EQ(window.events, (Events{"move 46,25", "down 46,25", "up 46,25"}));
}

TEST_F(ControlTest, DisablingAPressedControlCancelsTheClick) {
  Run({{'m', 45, 25}, {'d', 45, 25}});
  button.Enable(false);
  // The release is over the control, which would normally be a click; disabling in between must
  // have ended the press.
  Run({{'u', 45, 25}});
  EXPECT_FALSE(button.IsPressed());
  EXPECT_EQ(std::count(window.events.begin(), window.events.end(), "command 7"), 0);
}

TEST_F(ControlTest, AShapedControlLetsPointsOutsideItsShapeThrough) {
  Region shape(Rect{0, 0, 10, 10});  // the left half only
  button.SetShape(shape);
  // (55, 25) is 15,5 inside the control: within its rectangle but right of the 10-pixel-wide
  // shape, so the parent gets the events in its own coordinates.
  Run({{'m', 55, 25}, {'d', 55, 25}, {'u', 55, 25}});
  EXPECT_TRUE(button.events.empty());
  EXPECT_EQ(window.events, (Events{"move 55,25", "down 55,25", "up 55,25"}));
  window.Clear();
  Run({{'m', 45, 25}, {'d', 45, 25}, {'u', 45, 25}});
  EXPECT_EQ(window.events, (Events{"command 7"}));
  // Only the shape is drawn; the parent shows in the rest of the rectangle.
  app().ProcessPending();
  // The mask leaves out the top byte, so only the colour is compared.
  EXPECT_EQ(window.surface().pixel(45, 25) & 0xFFFFFF, 0x00FF00u);
  EXPECT_EQ(window.surface().pixel(55, 25) & 0xFFFFFF, 0x0000FFu);
}

TEST_F(ControlTest, ControlsPaintOverTheParentInsideTheirRectangle) {
  RecordingControl top;
  top.colour = 0xFF0000;
  ASSERT_TRUE(top.Create(window, 8, Rect::FromSize(50, 25, 20, 10)));  // overlaps the first
  app().ProcessPending();
  const Image& image = window.surface();
  // The rectangles exclude their right and bottom edges: the first control starts at x = 40, so 39
  // is still the parent. The second covers x 50 to 69 and y 25 to 34, so (69, 34) is its last
  // pixel and (70, 34) is the parent again. (55, 27) lies in both.
  EXPECT_EQ(image.pixel(39, 20) & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(image.pixel(40, 20) & 0xFFFFFF, 0x00FF00u);
  EXPECT_EQ(image.pixel(55, 27) & 0xFFFFFF, 0xFF0000u);  // later controls on top
  EXPECT_EQ(image.pixel(69, 34) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(image.pixel(70, 34) & 0xFFFFFF, 0x0000FFu);
  // The later control starts from the pixels under it, the first control's included.
  EXPECT_EQ(top.surface().width(), 20);
  // The topmost control under the pointer takes it.
  Run({{'m', 55, 27}, {'d', 55, 27}, {'u', 55, 27}});
  EXPECT_EQ(window.events, (Events{"command 8"}));
  EXPECT_TRUE(button.events.empty());
  top.Destroy();
  EXPECT_EQ(window.FindControl(8), nullptr);
  EXPECT_EQ(window.FindControl(7), &button);
}

TEST_F(ControlTest, TimersAndCursorsBelongToTheControl) {
  // Both timers have id 3 on purpose: each owner must get its own, and killing the control's must
  // not depend on the id alone.
  button.SetTimer(3, 30);
  window.SetTimer(3, 30);
  app().AdvanceTime(30);
  EXPECT_EQ(button.events, (Events{"timer 3"}));
  EXPECT_EQ(window.events, (Events{"timer 3"}));
  button.KillTimer(3);
  app().AdvanceTime(30);
  EXPECT_EQ(button.events.size(), 1u);

  button.handCursor = true;
  Run({{'m', 45, 25}});
  EXPECT_EQ(app().currentCursor(), &app().handCursor());
  // Leaving the control brings back the arrow although the window itself is never asked to change
  // the cursor here.
  Run({{'m', 10, 10}});
  EXPECT_EQ(app().currentCursor(), &app().arrowCursor());
}

TEST_F(ControlTest, AControlDestroyedInItsOwnClickIsLeftAlone) {
  auto doomed = std::make_unique<RecordingControl>();
  ASSERT_TRUE(doomed->Create(window, 9, Rect::FromSize(0, 0, 10, 10)));
  window.onCommand = [&](int id) {
    // Deletes the control while its own release is still being handled, so the code that sent the
    // command must not touch it afterwards.
    if (id == 9) doomed.reset();
  };
  Run({{'m', 5, 5}, {'d', 5, 5}, {'u', 5, 5}, {'m', 6, 6}});
  EXPECT_EQ(doomed, nullptr);
  // (6, 6) lies where the control used to be; the window now gets that move itself.
  EXPECT_EQ(window.events, (Events{"command 9", "move 6,6"}));
}

}  // namespace

}  // namespace updater
