// Per-pixel alpha for a whole top-level window, where the system blends such
// a window over what lies below it (Windows: a layered window); SDL offers no
// such thing. Used inside the ui layer, on the window thread.
#pragma once

#include <vector>

#include "ui/Geometry.h"

struct SDL_Window;

namespace updater {

class Image;

// Shows `image` as the whole content of `window`, blended over what lies
// below it: the image is the window's size, its fourth bytes are alpha (not
// premultiplied), and only its pixels inside the union of `area` (window
// coordinates) count; the others, and those of alpha 0, are neither seen nor
// hit, so clicks there reach the window below. From then on the window's own drawing does not
// show. False, with nothing changed, where the system has no such windows
// (the Linux build: X11 without a compositor blends nothing, and the caller
// keeps to a shape) or the image is not the window's size.
bool ApplyNativeLayeredImage(SDL_Window* window, const Image& image, const std::vector<Rect>& area);

}  // namespace updater
