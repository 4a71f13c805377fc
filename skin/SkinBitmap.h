// The skin's bitmap: a pixel image with the raster operations that the
// skinned windows draw with.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ui/Image.h"
#include "ui/Region.h"

namespace updater {

// A SkinBitmap is empty, or holds an image of width x height pixels. It
// holds the 24-bit bitmap resources (caption buttons, button strips, the list
// background) and the 32- and 16-bit temporaries of off-screen drawing. All
// pixels are stored as 32-bit values 0xXXRRGGBB (see Image); a 24-bit bitmap
// has the fourth byte 0, and a 16-bit temporary is kept at 32 bits, which
// only makes its colours exact.
//
// Drawing goes to an Image, which stands for the destination drawing
// surface: every operation respects the destination's clip box and never
// reads or writes outside either image. Colours are 0x00RRGGBB, like the
// pixels; the skin's transparent colour is magenta 0xFF00FF.
//
// The drawing operations return false, drawing nothing, when this bitmap is
// empty, and true otherwise (even when nothing was visible to draw). A scaled
// operation that cannot get memory for its temporary throws std::bad_alloc,
// abandoning the paint that asked for it.
//
// A plain value: copies are deep. Not thread-safe; used on the window thread.
class SkinBitmap {
 public:
  SkinBitmap() = default;

  // Loads bitmap resource `id` (a 24- or 32-bit BMP). A missing or
  // unreadable resource leaves the bitmap empty. Returns whether it loaded.
  bool LoadFromResource(int id);
  // Loads a BMP file image from memory: BITMAPINFOHEADER (or a later
  // version), 24 or 32 bits per pixel, BI_RGB, bottom-up or top-down rows.
  // Anything else, or data too short for the pixels it announces, leaves
  // the bitmap empty and returns false.
  bool LoadFromBmp(const std::uint8_t* bytes, std::size_t size);

  // A new zero-filled image of width x height; bitsPerPixel is 32 or 16.
  // False (and empty) for other depths, sizes below 1 or lack of memory.
  bool CreateEx(int width, int height, int bitsPerPixel);
  void Destroy();

  bool IsNull() const { return image_.empty(); }
  int GetWidth() const { return image_.width(); }
  int GetHeight() const { return image_.height(); }
  // 24 or 32 for a loaded bitmap, as created for a temporary, 0 when empty.
  int GetBPP() const { return IsNull() ? 0 : bitsPerPixel_; }

  // The pixels, to draw into this bitmap (its drawing surface) or to read.
  Image& surface() { return image_; }
  const Image& surface() const { return image_; }

  // Plain copy of the area (xSrc, ySrc, width, height) to (x, y).
  bool BitBlt(Image& destination, int x, int y, int width, int height, int xSrc, int ySrc) const;
  // Nearest-neighbour scaled copy of (xSrc, ySrc, wSrc, hSrc) to (x, y, width, height).
  bool StretchBlt(Image& destination, int x, int y, int width, int height, int xSrc, int ySrc, int wSrc,
                  int hSrc) const;

  // The skin's operations. The visible part of the destination rectangle is
  // found against the destination's clip box: a rectangle wholly outside
  // draws nothing (one that only touches the clip box's edge has an empty
  // visible part); otherwise it is cut to the clip box and the source origin
  // moves with it. Destination pixels whose source would lie outside this
  // bitmap are left as they are.

  // Copies the source area 1:1, except where the source pixel's red, green
  // and blue equal `transparent` exactly: there the destination pixel stays
  // as it was. Copied pixels take the source's fourth byte.
  bool TransparentDraw(Image& destination, int xDest, int yDest, int width, int height, int xSrc, int ySrc,
                       std::uint32_t transparent) const;
  bool TransparentStretch(Image& destination, int xDest, int yDest, int wDest, int hDest, int xSrc, int ySrc, int wSrc,
                          int hSrc, std::uint32_t transparent) const;

  // Mixes the source area over the destination with opacity alpha/255:
  // with a = alpha * (1/255) as a float, each of blue, green and red becomes
  // trunc(S * a + D * (1 - a)); the fourth byte becomes 0. Alpha 0 keeps the
  // destination's colours, 255 takes the source's.
  bool BlendDraw(Image& destination, int xDest, int yDest, int width, int height, int xSrc, int ySrc,
                 std::uint8_t alpha) const;
  bool BlendStretch(Image& destination, int xDest, int yDest, int wDest, int hDest, int xSrc, int ySrc, int wSrc,
                    int hSrc, std::uint8_t alpha) const;

  // As BlendDraw, but a source pixel whose whole 32-bit value equals
  // `transparent` (a colour has a zero fourth byte) is not mixed: the
  // destination pixel stays as it was, fourth byte included.
  bool BlendTransparentDraw(Image& destination, int xDest, int yDest, int width, int height, int xSrc, int ySrc,
                            std::uint32_t transparent, std::uint8_t alpha) const;
  bool BlendTransparentStretch(Image& destination, int xDest, int yDest, int wDest, int hDest, int xSrc, int ySrc,
                               int wSrc, int hSrc, std::uint32_t transparent, std::uint8_t alpha) const;

  // The scaled forms above run the unscaled operation directly when
  // wDest = wSrc and hDest = hSrc. Otherwise the source area is first
  // stretched into a temporary 32-bit bitmap of wDest x hDest, and the
  // unscaled operation draws from that.

  // Replaces `region` with the pixels of the area (x, y, width, height) whose
  // blue, green and red bytes are not those of `transparent`, relative to the
  // area's top-left corner, one rectangle per run of such pixels in a row.
  // An area reaching past the right or bottom edge is cut at it; area pixels
  // outside the bitmap count as black. False, with `region` untouched, when
  // the bitmap is empty.
  bool RegionFromArea(Region& region, int x, int y, int width, int height, std::uint32_t transparent) const;
  bool RegionFromImage(Region& region, std::uint32_t transparent) const;

  // How many temporaries the scaled forms have made in this process; lets
  // tests see which path an operation took.
  static std::uint64_t TemporariesMade();

 private:
  enum class Mix { Transparent, Blend, BlendTransparent };
  bool Draw(Mix mix, Image& destination, int xDest, int yDest, int width, int height, int xSrc, int ySrc,
            std::uint32_t transparent, std::uint8_t alpha) const;
  bool DrawScaled(Mix mix, Image& destination, int xDest, int yDest, int wDest, int hDest, int xSrc, int ySrc, int wSrc,
                  int hSrc, std::uint32_t transparent, std::uint8_t alpha) const;

  Image image_;
  int bitsPerPixel_ = 0;
};

}  // namespace updater
