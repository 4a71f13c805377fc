#include "os/ClientWindowNotifier.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <memory>
#include <vector>

namespace updater {

namespace {

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

bool HasClass(Display* display, Window window, const std::string& windowClass) {
  XClassHint hint{};
  // A window that has vanished or carries no WM_CLASS does not match.
  if (XGetClassHint(display, window, &hint) == 0) return false;
  // Either half of WM_CLASS, the instance name or the class name, is enough; case counts.
  const bool matches = (hint.res_name != nullptr && windowClass == hint.res_name) ||
                       (hint.res_class != nullptr && windowClass == hint.res_class);
  if (hint.res_name != nullptr) XFree(hint.res_name);
  if (hint.res_class != nullptr) XFree(hint.res_class);
  return matches;
}

// The window manager's list of client windows, when one runs.
std::vector<Window> ManagedClients(Display* display) {
  std::vector<Window> clients;
  Atom clientList = XInternAtom(display, "_NET_CLIENT_LIST", True);
  if (clientList == None) return clients;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, DefaultRootWindow(display), clientList, 0, 1 << 16, False, XA_WINDOW, &type, &format,
                         &count, &remaining, &data) == Success &&
      data != nullptr) {
    if (type == XA_WINDOW && format == 32) {
      const auto* windows = reinterpret_cast<const Window*>(data);
      clients.assign(windows, windows + count);
    }
    XFree(data);
  }
  return clients;
}

// Top-level windows without a window manager are the root's children; with a
// reparenting one the client sits one level below its frame.
std::vector<Window> TopLevelCandidates(Display* display) {
  std::vector<Window> candidates = ManagedClients(display);
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return candidates;
  for (unsigned int i = 0; i < count; ++i) {
    // May repeat a window from the manager's list, which does no harm as the search stops at the
    // first match.
    candidates.push_back(children[i]);
    Window* grandchildren = nullptr;
    unsigned int grandchildCount = 0;
    // `root` and `parent` are only filled because the call demands them. A child that has vanished
    // meanwhile gives 0 and adds nothing.
    if (XQueryTree(display, children[i], &root, &parent, &grandchildren, &grandchildCount) != 0) {
      candidates.insert(candidates.end(), grandchildren, grandchildren + grandchildCount);
      if (grandchildren != nullptr) XFree(grandchildren);
    }
  }
  if (children != nullptr) XFree(children);
  return candidates;
}

void Activate(Display* display, Window window) {
  XRaiseWindow(display, window);
  Atom activeWindow = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = activeWindow;
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // the request comes from a pager-like tool
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable) {
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
  }
}

// Takes the place of Xlib's default handler, which would end the process.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

bool ClientWindowNotifier::NotifyRunningClient(const std::string& windowClass, const Notification& notification) {
  if (windowClass.empty()) return false;
  std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
  if (!display) return false;
  // Windows may vanish while we look at them; such errors are not ours to report.
  auto previousHandler = XSetErrorHandler(IgnoreErrors);

  Window found = 0;
  for (Window candidate : TopLevelCandidates(display.get())) {
    if (HasClass(display.get(), candidate, windowClass)) {
      found = candidate;
      break;
    }
  }
  if (found != 0) {
    Activate(display.get(), found);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = found;
    event.xclient.message_type = XInternAtom(display.get(), kMessageAtomName, False);
    event.xclient.format = 32;
    // With format 32 only the low 32 bits of each long reach the receiver.
    event.xclient.data.l[0] = static_cast<long>(notification.message);
    event.xclient.data.l[1] = static_cast<long>(notification.firstParameter);
    event.xclient.data.l[2] = static_cast<long>(notification.secondParameter);
    // An empty event mask delivers the message to the program that created the window, whatever
    // events it has selected.
    XSendEvent(display.get(), found, False, NoEventMask, &event);
    // Waits until the server has handled the requests, so errors they cause arrive while
    // IgnoreErrors is still installed.
    XSync(display.get(), False);
  }
  XSetErrorHandler(previousHandler);
  return found != 0;
}

}  // namespace updater
