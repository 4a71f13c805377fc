/*
 * Gives a window a picture with per-pixel alpha as its whole content, through UpdateLayeredWindow.
 * ApplyNativeLayeredImage first checks the handle and the size, then has PremultipliedBitmap build
 * a GDI copy of the image, and only then touches the window's style. A failure at any step returns
 * false.
 */
#include "ui/LayeredWindow.h"

#include <windows.h>
#include <SDL.h>
#include <SDL_syswm.h>

#include <algorithm>
#include <cstdint>

#include "ui/Image.h"

namespace updater {

namespace {

HWND HandleOf(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_WINDOWS) {
    return nullptr;
  }
  return info.info.win.window;
}

// A memory device context holding a top-down 32-bit bitmap of the image's
// pixels inside `area` with premultiplied alpha, as UpdateLayeredWindow takes
// it; the bitmap is zero (transparent) elsewhere.
class PremultipliedBitmap {
 public:
  PremultipliedBitmap(const Image& image, const std::vector<Rect>& area) {
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof format.bmiHeader;
    format.bmiHeader.biWidth = image.width();
    // The negative height puts the top row first, so pixel (x, y) is at y * width + x, as in the
    // loop below.
    format.bmiHeader.biHeight = -image.height();
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    bitmap_ = CreateDIBSection(nullptr, &format, DIB_RGB_COLORS, &bits, nullptr, 0);
    context_ = CreateCompatibleDC(nullptr);
    // previous_ is still null here, which makes context() report the failure; the destructor frees
    // whichever handle was made.
    if (bitmap_ == nullptr || context_ == nullptr) return;
    previous_ = SelectObject(context_, bitmap_);
    auto* out = static_cast<std::uint32_t*>(bits);
    std::fill(out, out + static_cast<std::size_t>(image.width()) * image.height(), 0u);
    const Rect whole{0, 0, image.width(), image.height()};
    for (const Rect& piece : area) {
      // Clipping to the image keeps the reads and the writes below within both buffers.
      const Rect part = piece.Intersect(whole);
      for (int y = part.top; y < part.bottom; ++y) {
        for (int x = part.left; x < part.right; ++x) {
          const std::uint32_t pixel = image.pixel(x, y);
          const std::uint32_t alpha = pixel >> 24;
          // Adding 127 rounds to nearest: 200 at alpha 128 gives (25600 + 127) / 255 = 100. At
          // alpha 255 a channel keeps its value.
          const auto scaled = [&](int shift) { return (((pixel >> shift) & 0xff) * alpha + 127) / 255 << shift; };
          out[static_cast<std::size_t>(y) * image.width() + x] = alpha << 24 | scaled(16) | scaled(8) | scaled(0);
        }
      }
    }
  }
  ~PremultipliedBitmap() {
    // GDI does not delete a bitmap that is selected into a context, so the old one goes back
    // first.
    if (previous_ != nullptr) SelectObject(context_, previous_);
    if (context_ != nullptr) DeleteDC(context_);
    if (bitmap_ != nullptr) DeleteObject(bitmap_);
  }
  PremultipliedBitmap(const PremultipliedBitmap&) = delete;
  PremultipliedBitmap& operator=(const PremultipliedBitmap&) = delete;

  HDC context() const { return previous_ != nullptr ? context_ : nullptr; }

 private:
  HBITMAP bitmap_ = nullptr;
  HDC context_ = nullptr;
  HGDIOBJ previous_ = nullptr;
};

}  // namespace

bool ApplyNativeLayeredImage(SDL_Window* window, const Image& image, const std::vector<Rect>& area) {
  const HWND handle = HandleOf(window);
  if (handle == nullptr || image.empty()) return false;
  int width = 0, height = 0;
  SDL_GetWindowSize(window, &width, &height);
  // UpdateLayeredWindow also sets the window's size, so an image of another size would resize it.
  if (width != image.width() || height != image.height()) return false;
  const PremultipliedBitmap bitmap(image, area);
  if (bitmap.context() == nullptr) return false;
  const LONG_PTR style = GetWindowLongPtrW(handle, GWL_EXSTYLE);
  // UpdateLayeredWindow fails on a window without this style, so it has to be set first.
  if ((style & WS_EX_LAYERED) == 0) SetWindowLongPtrW(handle, GWL_EXSTYLE, style | WS_EX_LAYERED);
  SIZE size{width, height};
  POINT origin{0, 0};
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  // The null position leaves the window where it is.
  if (UpdateLayeredWindow(handle, nullptr, nullptr, &size, bitmap.context(), &origin, 0, &blend, ULW_ALPHA)) {
    return true;
  }
  // Takes the style away only if this call added it; a window that was layered before stays so.
  if ((style & WS_EX_LAYERED) == 0) SetWindowLongPtrW(handle, GWL_EXSTYLE, style);
  return false;
}

}  // namespace updater
