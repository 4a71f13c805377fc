/*
 * Asks the X server itself what it holds for an SDL window, so tests can check what arrived there
 * and not just what the program believes. Each query first gets the Xlib display and window id
 * through Handle, and gives its failure value if the window is not an X11 one.
 */
#include "tests/ui/linux/X11Probe.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

namespace updater {

namespace {

bool Handle(SDL_Window* window, Display*& display, ::Window& handle) {
  SDL_SysWMinfo info;
  // SDL reads the version to learn the struct's layout, so it must be filled in before the call.
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return false;
  display = info.info.x11.display;
  handle = info.info.x11.window;
  return true;
}

}  // namespace

std::uint32_t X11ServerPixel(SDL_Window* window, int x, int y) {
  Display* display = nullptr;
  ::Window handle = 0;
  if (!Handle(window, display, handle)) return 0xFFFFFFFF;
  // The window must be mapped and the point inside it; otherwise the server reports an error.
  XImage* image = XGetImage(display, handle, x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return 0xFFFFFFFF;
  // The mask keeps real pixels apart from the failure value 0xFFFFFFFF.
  const std::uint32_t pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
  XDestroyImage(image);
  return pixel;
}

bool X11ShapeCovers(SDL_Window* window, int x, int y) {
  Display* display = nullptr;
  ::Window handle = 0;
  if (!Handle(window, display, handle)) return false;
  int count = 0;
  int ordering = 0;
  XRectangle* rectangles = XShapeGetRectangles(display, handle, ShapeBounding, &count, &ordering);
  bool covered = false;
  for (int i = 0; i < count && !covered; ++i) {
    const XRectangle& r = rectangles[i];
    // Right and bottom edges are outside: x = 0 with width 60 covers 0 to 59.
    covered = x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height;
  }
  if (rectangles != nullptr) XFree(rectangles);
  return covered;
}

bool X11IsTransientFor(SDL_Window* window, SDL_Window* owner) {
  Display* display = nullptr;
  ::Window handle = 0;
  ::Window ownerHandle = 0;
  if (!Handle(window, display, handle) || !Handle(owner, display, ownerHandle)) return false;
  ::Window named = 0;
  // Zero means the window has no such hint.
  return XGetTransientForHint(display, handle, &named) != 0 && named == ownerHandle;
}

}  // namespace updater
