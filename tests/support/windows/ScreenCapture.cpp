/*
 * Copies the primary screen into a tightly packed RGBA buffer through GDI. The screen is first
 * blitted into a 32-bit DIB section, whose memory is then read directly and reordered pixel by
 * pixel. On failure the result is false and the caller's pixels are left empty.
 */
#include "tests/support/ScreenCapture.h"

#include <windows.h>

#include <cstdint>

namespace updater {

bool CaptureScreen(RgbaPixels& screen) {
  screen = RgbaPixels{};
  const int width = GetSystemMetrics(SM_CXSCREEN);
  const int height = GetSystemMetrics(SM_CYSCREEN);
  if (width <= 0 || height <= 0) return false;
  const HDC desktop = GetDC(nullptr);
  if (desktop == nullptr) return false;
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = width;
  // A negative height makes the rows run top-down, so the copy below can walk both buffers
  // forwards.
  format.bmiHeader.biHeight = -height;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  const HBITMAP bitmap = CreateDIBSection(desktop, &format, DIB_RGB_COLORS, &bits, nullptr, 0);
  const HDC memory = CreateCompatibleDC(desktop);
  bool copied = false;
  if (bitmap != nullptr && memory != nullptr) {
    const HGDIOBJ previous = SelectObject(memory, bitmap);
    copied = BitBlt(memory, 0, 0, width, height, desktop, 0, 0, SRCCOPY | CAPTUREBLT) != 0;
    // GDI may batch drawing calls; the blit must be finished before its memory is read.
    GdiFlush();
    if (copied) {
      screen.width = width;
      screen.height = height;
      screen.bytes.resize(static_cast<std::size_t>(width) * height * 4);
      const auto* in = static_cast<const std::uint8_t*>(bits);
      std::uint8_t* out = screen.bytes.data();
      // GDI stores blue, green, red and an unused byte, so bytes 10 20 30 00 become 30 20 10 255.
      // Four-byte pixels leave no row padding to skip.
      for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i, in += 4, out += 4) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        out[3] = 255;
      }
    }
    // A bitmap cannot be deleted while it is selected into a device context.
    SelectObject(memory, previous);
  }
  if (memory != nullptr) DeleteDC(memory);
  if (bitmap != nullptr) DeleteObject(bitmap);
  ReleaseDC(nullptr, desktop);
  return copied;
}

}  // namespace updater
