/*
 * Sets a window's shape and owner directly through Xlib, on the display connection and window id
 * that SDL already holds. Both entry points get these from GetX11Handle and change nothing when
 * SDL runs on another driver. Each ends with a flush, because Xlib may otherwise keep the requests
 * in its buffer.
 */
#include "ui/NativeWindow.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

namespace updater {

namespace {

struct X11Handle {
  Display* display = nullptr;
  ::Window window = 0;
};

bool GetX11Handle(SDL_Window* window, X11Handle& handle) {
  if (window == nullptr) return false;
  SDL_SysWMinfo info;
  // SDL reads this version to learn which layout of info the caller was built with, so it must be
  // set before the query.
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return false;
  handle.display = info.info.x11.display;
  handle.window = info.info.x11.window;
  return handle.display != nullptr && handle.window != 0;
}

}  // namespace

bool ApplyNativeShape(SDL_Window* window, const std::vector<Rect>& rects, bool clear) {
  X11Handle handle;
  if (!GetX11Handle(window, handle)) return false;
  int eventBase = 0;
  int errorBase = 0;
  if (!XShapeQueryExtension(handle.display, &eventBase, &errorBase)) return false;
  if (clear) {
    // A mask of None removes the shape, giving back the full rectangle. An empty list below does
    // the opposite: nothing of the window remains.
    XShapeCombineMask(handle.display, handle.window, ShapeBounding, 0, 0, None, ShapeSet);
  } else {
    std::vector<XRectangle> pieces;
    pieces.reserve(rects.size());
    for (const Rect& rect : rects) {
      if (rect.IsEmpty()) continue;
      pieces.push_back({static_cast<short>(rect.left), static_cast<short>(rect.top),
                        static_cast<unsigned short>(rect.width()), static_cast<unsigned short>(rect.height())});
    }
    XShapeCombineRectangles(handle.display, handle.window, ShapeBounding, 0, 0, pieces.data(),
                            static_cast<int>(pieces.size()), ShapeSet, Unsorted);
  }
  XFlush(handle.display);
  return true;
}

void ApplyNativeOwner(SDL_Window* window, SDL_Window* owner) {
  X11Handle handle;
  if (!GetX11Handle(window, handle)) return;
  X11Handle ownerHandle;
  if (owner != nullptr && GetX11Handle(owner, ownerHandle)) {
    XSetTransientForHint(handle.display, handle.window, ownerHandle.window);
  } else {
    // Without a usable owner the hint is deleted, so that one from an earlier call does not
    // linger.
    XDeleteProperty(handle.display, handle.window, XA_WM_TRANSIENT_FOR);
  }
  XFlush(handle.display);
}

}  // namespace updater
