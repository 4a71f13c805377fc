/*
 * Copies the X root window into RGBA bytes, row by row from the top. It opens a display connection
 * of its own for each capture, and the colour masks of the image decide where each channel sits in
 * a pixel.
 */
#include "tests/support/ScreenCapture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace updater {

namespace {

// The 8-bit channel that `mask` selects in `pixel`.
std::uint8_t Channel(unsigned long pixel, unsigned long mask) {
  // Without this the loop below would never find a set bit.
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1) == 0) ++shift;
  const unsigned long maximum = mask >> shift;
  // Scales the channel to 0..255: with mask 0xF800 the shift is 11 and the maximum 31, so a value
  // of 16 becomes 16 * 255 / 31 = 131.
  return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / maximum);
}

}  // namespace

bool CaptureScreen(RgbaPixels& screen) {
  // Cleared first, so a failed capture does not leave an earlier picture behind.
  screen = RgbaPixels{};
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  const ::Window root = DefaultRootWindow(display);
  XWindowAttributes attributes{};
  XImage* image = nullptr;
  if (XGetWindowAttributes(display, root, &attributes) != 0) {
    image = XGetImage(display, root, 0, 0, static_cast<unsigned>(attributes.width),
                      static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  }
  if (image != nullptr) {
    screen.width = attributes.width;
    screen.height = attributes.height;
    screen.bytes.resize(static_cast<std::size_t>(screen.width) * screen.height * 4);
    std::uint8_t* out = screen.bytes.data();
    for (int y = 0; y < screen.height; ++y) {
      for (int x = 0; x < screen.width; ++x, out += 4) {
        const unsigned long pixel = XGetPixel(image, x, y);
        out[0] = Channel(pixel, image->red_mask);
        out[1] = Channel(pixel, image->green_mask);
        out[2] = Channel(pixel, image->blue_mask);
        out[3] = 255;
      }
    }
    XDestroyImage(image);
  }
  XCloseDisplay(display);
  return !screen.empty();
}

}  // namespace updater
