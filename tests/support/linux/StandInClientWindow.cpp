/*
 * Shows a small X11 window with a chosen class and picks one kind of client message out of its
 * event queue. Without a display the object still exists, but it has no window and gives no
 * notifications.
 */
#include "tests/support/StandInClientWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include "os/ClientWindowNotifier.h"

namespace updater {

struct StandInClientWindow::Connection {
  Display* display = nullptr;
  ::Window window = 0;
};

StandInClientWindow::StandInClientWindow(const char* className) : connection_(std::make_unique<Connection>()) {
  Display* display = XOpenDisplay(nullptr);
  connection_->display = display;
  if (display == nullptr) return;
  connection_->window = XCreateSimpleWindow(display, DefaultRootWindow(display), 10, 10, 100, 80, 0, 0, 0);
  XClassHint hint{};
  // XClassHint has plain char pointers, hence the casts.
  hint.res_name = const_cast<char*>("client");
  hint.res_class = const_cast<char*>(className);
  XSetClassHint(display, connection_->window, &hint);
  XMapWindow(display, connection_->window);
  // Waits until the server has handled the requests, so other connections can find the window once
  // the constructor returns.
  XSync(display, False);
}

StandInClientWindow::~StandInClientWindow() {
  if (connection_->display == nullptr) return;
  XDestroyWindow(connection_->display, connection_->window);
  XCloseDisplay(connection_->display);
}

std::optional<StandInClientWindow::Notification> StandInClientWindow::NextNotification() {
  Display* display = connection_->display;
  if (display == nullptr) return std::nullopt;
  const Atom type = XInternAtom(display, ClientWindowNotifier::kMessageAtomName, False);
  // 40 rounds of at most 50 ms make the two seconds; arriving events that do not match use up
  // rounds sooner.
  for (int round = 0; round < 40; ++round) {
    // Xlib may already hold events that it has read from the socket, which poll would not report,
    // so its queue is emptied before each wait.
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == ClientMessage && event.xclient.message_type == type) {
        Notification notification;
        notification.format = event.xclient.format;
        for (int i = 0; i < 3; ++i) notification.data[i] = event.xclient.data.l[i];
        return notification;
      }
    }
    pollfd descriptor{ConnectionNumber(display), POLLIN, 0};
    poll(&descriptor, 1, 50);
  }
  return std::nullopt;
}

}  // namespace updater
