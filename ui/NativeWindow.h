// What SDL does not offer for a window, done with Xlib on the X11 video
// driver: window shapes (the Shape extension) and the owner a pop-up stays
// above (WM_TRANSIENT_FOR). Used inside the ui layer, on the window thread. On
// any other driver (the dummy one of the tests) these do nothing.
#pragma once

#include <vector>

#include "ui/Geometry.h"

struct SDL_Window;

namespace updater {

// Sets the window's bounding shape to the union of `rects` (window
// coordinates); pixels outside it are neither drawn nor hit, so clicks there
// reach what lies below. With `clear` the window is rectangular again and
// `rects` is ignored. False when the display has no shape support.
bool ApplyNativeShape(SDL_Window* window, const std::vector<Rect>& rects, bool clear);

// Marks `window` as belonging to `owner` (null: to no window), so that the
// window manager keeps it above its owner and out of the task bar.
void ApplyNativeOwner(SDL_Window* window, SDL_Window* owner);

}  // namespace updater
