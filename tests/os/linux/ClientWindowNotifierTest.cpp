#include "os/ClientWindowNotifier.h"

// GoogleTest comes before Xlib, whose macros (None, Bool, Status) clash with it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <cstring>
#include <optional>

#include "tests/support/EnvironmentVariable.h"
#include "tests/support/XvfbDisplay.h"

namespace updater {

namespace {

// A stand-in game client: one mapped top-level window of a known class on its
// own display connection.
class StandInClient {
 public:
  // A null name makes Xlib take the display from DISPLAY, so a server must be reachable there
  // already.
  explicit StandInClient(const char* className) : display_(XOpenDisplay(nullptr)) {
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 10, 10, 100, 80, 0, 0, 0);
    XClassHint hint{};
    hint.res_name = const_cast<char*>("standin");
    hint.res_class = const_cast<char*>(className);
    XSetClassHint(display_, window_, &hint);
    XMapWindow(display_, window_);
    // Waits until the server has handled the requests; otherwise a search over another connection
    // could miss the window or its class.
    XSync(display_, False);
  }
  ~StandInClient() {
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }

  // The next notification that reaches the window, waiting up to
  // `rounds` x 50 ms.
  std::optional<XClientMessageEvent> NextNotification(int rounds = 40) {
    const Atom type = XInternAtom(display_, ClientWindowNotifier::kMessageAtomName, False);
    for (int round = 0; round < rounds; ++round) {
      // Xlib may already have read events into its own queue, where poll cannot see them, so the
      // queue is emptied before each wait. Events of other kinds are dropped.
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == ClientMessage && event.xclient.message_type == type) return event.xclient;
      }
      // Incoming data ends the wait early, so the default 40 rounds take at most about 2 seconds.
      pollfd descriptor{ConnectionNumber(display_), POLLIN, 0};
      poll(&descriptor, 1, 50);
    }
    return std::nullopt;
  }

 private:
  Display* display_;
  Window window_ = 0;
};

TEST(ClientWindowNotifierTest, RunningClientReceivesTheNotification) {
  XvfbDisplay xvfb;
  if (!xvfb.ok()) GTEST_SKIP() << "Xvfb is not available";
  // Declared after the server, so the client is destroyed first and closes its connection while
  // the server still runs.
  StandInClient client("GameClient");

  // Kind id 7 and server id 3 make the second parameter 3 * 65536 + 7.
  ASSERT_TRUE(ClientWindowNotifier::NotifyRunningClient("GameClient", {2024, 20, 3u * 65536u + 7u}));
  auto notification = client.NextNotification();
  ASSERT_TRUE(notification.has_value());
  // Format 32 means that the values are in data.l, one long each.
  EXPECT_EQ(notification->format, 32);
  EXPECT_EQ(notification->data.l[0], 2024);
  EXPECT_EQ(notification->data.l[1], 20);
  EXPECT_EQ(notification->data.l[2], 196615);
}

TEST(ClientWindowNotifierTest, NothingIsSentWithoutAMatchingWindow) {
  XvfbDisplay xvfb;
  if (!xvfb.ok()) GTEST_SKIP() << "Xvfb is not available";
  StandInClient client("GameClient");
  EXPECT_FALSE(ClientWindowNotifier::NotifyRunningClient("OtherClient", {2024, 20, 1}));
  EXPECT_FALSE(ClientWindowNotifier::NotifyRunningClient("", {2024, 20, 1}));
  // Proving absence uses up the whole wait, so it is kept to 6 rounds, about 300 ms.
  EXPECT_FALSE(client.NextNotification(6).has_value());
}

TEST(ClientWindowNotifierTest, NoDisplayMeansNoSearch) {
  const ScopedEnvironmentVariable display("DISPLAY", ":9999");
  EXPECT_FALSE(ClientWindowNotifier::NotifyRunningClient("GameClient", {2024, 20, 1}));
}

}  // namespace

}  // namespace updater
