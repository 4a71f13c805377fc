/*
 * Bridges Image and SDL surfaces in two ways: a view that shares the image's memory, so later
 * drawing shows through it, and an independent copy with alpha.
 */
#include "ui/ImageSurface.h"

#include <SDL.h>

#include <cstdint>
#include <cstring>

#include "ui/Image.h"

namespace updater {

SDL_Surface* CreateSurfaceView(Image& image) {
  if (image.empty()) return nullptr;
  // Image rows lie end to end without padding, so the pitch is exactly four bytes per pixel.
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(image.row(0), image.width(), image.height(), 32,
                                                            image.width() * 4, SDL_PIXELFORMAT_XRGB8888);
  if (surface != nullptr) SDL_SetSurfaceBlendMode(surface, SDL_BLENDMODE_NONE);
  return surface;
}

SDL_Surface* CreateAlphaSurface(const Image& image) {
  if (image.empty()) return nullptr;
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, image.width(), image.height(), 32, SDL_PIXELFORMAT_ARGB8888);
  if (surface == nullptr) return nullptr;
  // One nonzero fourth byte anywhere means the whole image is taken to carry alpha, so its zero
  // bytes stay transparent.
  bool hasAlpha = false;
  for (int y = 0; y < image.height() && !hasAlpha; ++y) {
    const std::uint32_t* line = image.row(y);
    for (int x = 0; x < image.width(); ++x) {
      if ((line[x] & 0xFF000000u) != 0) {
        hasAlpha = true;
        break;
      }
    }
  }
  SDL_LockSurface(surface);
  for (int y = 0; y < image.height(); ++y) {
    const std::uint32_t* source = image.row(y);
    // SDL may pad its rows, so each is found by the surface's pitch, not by the width.
    auto* target = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(surface->pixels) + y * surface->pitch);
    if (hasAlpha) {
      std::memcpy(target, source, static_cast<std::size_t>(image.width()) * 4);
    } else {
      for (int x = 0; x < image.width(); ++x) target[x] = source[x] | 0xFF000000u;
    }
  }
  SDL_UnlockSurface(surface);
  return surface;
}

}  // namespace updater
