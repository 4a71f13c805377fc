// Hands our pixel images to SDL: a view for showing a window's off-screen
// image, and an alpha copy for icons and cursors. Used inside the ui layer.
#pragma once

struct SDL_Surface;

namespace updater {

class Image;

// An SDL surface (XRGB8888) over the pixels of `image`, without a copy and
// with blending off. It must be freed (SDL_FreeSurface) before the image
// changes size or goes away. Null for an empty image or when SDL fails.
SDL_Surface* CreateSurfaceView(Image& image);

// A new ARGB8888 surface holding a copy of `image`, whose fourth byte is taken
// as alpha (0 transparent, 255 opaque). An image in which every fourth byte is
// 0 has no alpha at all and is copied fully opaque, as 32-bit icons were read.
// The caller frees it. Null for an empty image or when SDL fails.
SDL_Surface* CreateAlphaSurface(const Image& image);

}  // namespace updater
