// A press whose release went to another program (the system held no
// capture: the window had no focus when it was pressed) must not hold the
// window's mouse input: the next press, the loss of the focus, or the pointer
// leaving with the button up ends it, and clicks work again.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/HeadlessUi.h"
#include "tests/ui/Recorders.h"
#include "ui/Application.h"
#include "ui/Window.h"

namespace updater {

namespace {

using Events = std::vector<std::string>;

// Captures the mouse for a press on its background, as the skinned
// dialog's caption buttons do, and releases it on the release.
class CapturingWindow : public RecordingWindow {
 protected:
  void mousedown_event(Point p) override {
    RecordingWindow::mousedown_event(p);
    CaptureMouse();
  }
  void mouseup_event(Point p) override {
    RecordingWindow::mouseup_event(p);
    ReleaseMouse();
  }
  void capturelost_event() override { events.push_back("capture lost"); }
};

bool Has(const Events& events, const std::string& event) {
  return std::find(events.begin(), events.end(), event) != events.end();
}

// A 100 x 60 window with one 20 x 10 control at (40, 20), id 7.
class LostReleaseTest : public HeadlessUiTest {
 protected:
  void SetUp() override {
    HeadlessUiTest::SetUp();
    ASSERT_TRUE(window.CreateAt({0, 0, 100, 60}));
    ASSERT_TRUE(button.Create(window, 7, Rect::FromSize(40, 20, 20, 10)));
    window.Show();
    app().ProcessPending();
  }
  void TearDown() override {
    button.Destroy();
    window.Destroy();
    HeadlessUiTest::TearDown();
  }

  CapturingWindow window;
  RecordingControl button;
};

TEST_F(LostReleaseTest, TheNextSignOfALostReleaseEndsThePressAndInputFlowsAgain) {
  enum class Sign { NextPress, FocusLost, LeftWithTheButtonUp };
  struct Case {
    const char* name;
    Point pressed;  // on the control, or on the window's background (captured)
    Sign sign;
  };
  const Case cases[] = {
      {"control, then a press elsewhere", {45, 25}, Sign::NextPress},
      {"control, then the focus goes", {45, 25}, Sign::FocusLost},
      {"control, then the pointer leaves with the button up", {45, 25}, Sign::LeftWithTheButtonUp},
      {"captured window, then a press elsewhere", {10, 50}, Sign::NextPress},
      {"captured window, then the focus goes", {10, 50}, Sign::FocusLost},
      {"captured window, then the pointer leaves with the button up", {10, 50}, Sign::LeftWithTheButtonUp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool onControl = c.pressed.x == 45;
    // Pressed; dragged out of the window (the leave waits: the button is
    // down); released over another program; back over the window.
    app().InjectMouseMove(window, c.pressed);
    app().InjectMouseDown(window, c.pressed);
    app().InjectMouseMove(window, {130, 30});
    app().InjectMouseLeave(window);
    app().InjectLostMouseUp();
    app().InjectMouseMove(window, {30, 30});
    app().ProcessPending();
    window.Clear();
    button.events.clear();

    switch (c.sign) {
      case Sign::NextPress:
        app().InjectMouseDown(window, {10, 10});
        app().InjectMouseUp(window, {10, 10});
        break;
      case Sign::FocusLost:
        app().InjectFocusChange(window, false);
        break;
      case Sign::LeftWithTheButtonUp:
        app().InjectMouseLeave(window);
        break;
    }
    app().ProcessPending();
    EXPECT_FALSE(button.IsPressed());
    EXPECT_FALSE(window.HasCapture());
    EXPECT_EQ(Has(window.events, "capture lost"), !onControl);
    EXPECT_FALSE(Has(window.events, "command 7"));  // the lost press never clicks
    if (c.sign == Sign::NextPress) {
      EXPECT_TRUE(Has(window.events, "down 10,10"));  // the new press is a press
    }

    // Moves reach the window again, and a click on the control clicks.
    window.Clear();
    button.events.clear();
    app().InjectMouseMove(window, {20, 10});
    app().InjectMouseMove(window, {45, 25});
    app().InjectMouseDown(window, {45, 25});
    app().InjectMouseUp(window, {45, 25});
    app().ProcessPending();
    EXPECT_EQ(window.events, (Events{"move 20,10", "command 7"}));
    EXPECT_EQ(button.events, (Events{"move 5,5", "down 5,5", "up 5,5"}));
    app().InjectMouseMove(window, {90, 5});
    app().ProcessPending();
  }
}

TEST_F(LostReleaseTest, APressKeepsItsReleaseWhileTheButtonIsDown) {
  // Out with the button down and back: the release still clicks.
  app().InjectMouseMove(window, {45, 25});
  app().InjectMouseDown(window, {45, 25});
  app().InjectMouseMove(window, {130, 30});
  app().InjectMouseLeave(window);
  app().ProcessPending();
  EXPECT_EQ(button.events.back(), "move 90,10");
  app().InjectMouseMove(window, {45, 25});
  app().InjectMouseUp(window, {45, 25});
  app().ProcessPending();
  EXPECT_TRUE(Has(window.events, "command 7"));
  EXPECT_FALSE(Has(window.events, "leave"));
}

}  // namespace

}  // namespace updater
