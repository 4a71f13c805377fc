#include "ui/NativeWindow.h"

#include <windows.h>
#include <SDL.h>
#include <SDL_syswm.h>

namespace updater {

namespace {

HWND WindowHandle(SDL_Window* window) {
  if (window == nullptr) return nullptr;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_WINDOWS) return nullptr;
  return info.info.win.window;
}

}  // namespace

bool ApplyNativeShape(SDL_Window* window, const std::vector<Rect>& rects, bool clear) {
  const HWND handle = WindowHandle(window);
  if (handle == nullptr) return false;
  if (clear) return SetWindowRgn(handle, nullptr, TRUE) != 0;
  // Starts empty and grows by union, so a list without usable rectangles yields a region that
  // hides the whole window.
  HRGN shape = CreateRectRgn(0, 0, 0, 0);
  for (const Rect& rect : rects) {
    if (rect.IsEmpty()) continue;
    HRGN piece = CreateRectRgn(rect.left, rect.top, rect.left + rect.width(), rect.top + rect.height());
    CombineRgn(shape, shape, piece, RGN_OR);
    DeleteObject(piece);
  }
  // The window owns the region from here on.
  if (SetWindowRgn(handle, shape, TRUE) != 0) return true;
  // Ownership passes only on success, so a refused region is freed here.
  DeleteObject(shape);
  return false;
}

void ApplyNativeOwner(SDL_Window* window, SDL_Window* owner) {
  const HWND handle = WindowHandle(window);
  if (handle == nullptr) return;
  const HWND ownerHandle = WindowHandle(owner);
  // For a top-level window this slot sets the owner, not the parent; null removes it.
  SetWindowLongPtrW(handle, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(ownerHandle));
}

}  // namespace updater
