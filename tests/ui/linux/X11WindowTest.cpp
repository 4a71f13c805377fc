// The layer on a real X server (a private Xvfb): what reaches the server and
// what real pointer input does. Skipped when Xvfb is missing.

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/XvfbUi.h"
#include "tests/ui/Recorders.h"
#include "tests/ui/linux/X11Probe.h"
#include "ui/Application.h"
#include "ui/Region.h"

namespace updater {

namespace {

class X11WindowTest : public XvfbUiTest {
 protected:
  // Handles the loop until `condition` holds, for at most about two seconds.
  bool WaitFor(const std::function<bool()>& condition) {
    for (int round = 0; round < 100; ++round) {
      app().ProcessPending();
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  static bool Contains(const std::vector<std::string>& events, const std::string& event) {
    return std::find(events.begin(), events.end(), event) != events.end();
  }

  // Moves the real pointer to a screen point and clicks the left button.
  static void ClickAt(int x, int y) {
    const std::string command =
        "xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click 1 >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
};

TEST_F(X11WindowTest, PaintShapeAndOwnerReachTheServer) {
  RecordingWindow window;
  ASSERT_TRUE(window.CreateAt(Rect::FromSize(100, 100, 60, 40)));
  window.painter = [](Image& surface) {
    surface.Fill({0, 0, 60, 40}, 0xFF0000);
    surface.Fill({20, 10, 40, 30}, 0x00FF00);
  };
  window.SetShape(Region::RoundRect(61, 41, 5, 5));
  EXPECT_TRUE(window.isShapeShown());
  window.Show();
  ASSERT_TRUE(WaitFor([&] { return X11ServerPixel(window.native(), 30, 20) == 0x00FF00; }));
  EXPECT_EQ(X11ServerPixel(window.native(), 5, 5), 0xFF0000u);

  EXPECT_FALSE(X11ShapeCovers(window.native(), 0, 0));
  EXPECT_TRUE(X11ShapeCovers(window.native(), 30, 20));
  EXPECT_TRUE(X11ShapeCovers(window.native(), 2, 20));

  RecordingWindow popup;
  ASSERT_TRUE(popup.CreateAt(Rect::FromSize(0, 0, 20, 10), &window));
  EXPECT_TRUE(X11IsTransientFor(popup.native(), window.native()));
}

TEST_F(X11WindowTest, RealClicksAreRoutedThroughShapeCaptionAndControls) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xdotool";
  RecordingWindow window;
  RecordingControl button;
  ASSERT_TRUE(window.CreateAt(Rect::FromSize(200, 200, 100, 60)));
  ASSERT_TRUE(button.Create(window, 7, Rect::FromSize(40, 30, 20, 10)));
  window.recordMoves = false;
  window.painter = [](Image& surface) { surface.Fill({0, 0, 100, 60}, 0x0000FF); };
  window.SetShape(Region::RoundRect(101, 61, 20, 20));
  window.Show();
  ASSERT_TRUE(WaitFor([&] { return X11ServerPixel(window.native(), 50, 50) == 0x0000FF; }));

  ClickAt(245, 235);  // the control
  ASSERT_TRUE(WaitFor([&] { return Contains(window.events, "command 7"); }));
  EXPECT_TRUE(Contains(button.events, "down 5,5"));

  ClickAt(200, 200);  // the corner cut away by the shape: the click is not ours
  ClickAt(210, 250);  // the client area
  ASSERT_TRUE(WaitFor([&] { return Contains(window.events, "up 10,50"); }));
  EXPECT_FALSE(Contains(window.events, "down 0,0"));
  EXPECT_TRUE(Contains(window.events, "down 10,50"));

  window.Clear();
  window.area = HitArea::Caption;  // a press there is the system's drag
  int dragsStarted = 0;
  auto countDrags = [](void* count, SDL_Event* event) {
    if (event->type == SDL_WINDOWEVENT && event->window.event == SDL_WINDOWEVENT_HIT_TEST) ++*static_cast<int*>(count);
    return 0;
  };
  SDL_AddEventWatch(countDrags, &dragsStarted);
  ClickAt(220, 255);
  const bool dragged = WaitFor([&] { return dragsStarted > 0; });  // SDL asks hit_test as it reads the press
  SDL_DelEventWatch(countDrags, &dragsStarted);
  EXPECT_TRUE(dragged);
  window.area = HitArea::Client;
  ClickAt(222, 255);
  ASSERT_TRUE(WaitFor([&] { return Contains(window.events, "up 22,55"); }));
  EXPECT_FALSE(Contains(window.events, "down 20,55"));
  EXPECT_TRUE(Contains(window.events, "down 22,55")) << ::testing::PrintToString(window.events);
}

}  // namespace

}  // namespace updater
