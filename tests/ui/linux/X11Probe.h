// Questions to the X server about an SDL window, for the tests on Xvfb. Kept
// apart because Xlib's Window, Cursor and Region types clash with ours.
#pragma once

#include <cstdint>

struct SDL_Window;

namespace updater {

// The pixel the server holds at (x, y) of the window, 0xRRGGBB; 0xFFFFFFFF
// when it cannot be read.
std::uint32_t X11ServerPixel(SDL_Window* window, int x, int y);

// The window's bounding shape holds (x, y).
bool X11ShapeCovers(SDL_Window* window, int x, int y);

// The window's WM_TRANSIENT_FOR names `owner`.
bool X11IsTransientFor(SDL_Window* window, SDL_Window* owner);

}  // namespace updater
