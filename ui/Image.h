// A 32-bit pixel image in memory: the drawing surface of every window and the
// pixels of every bitmap.
#pragma once

#include <cstdint>
#include <vector>

#include "ui/Geometry.h"

namespace updater {

// Pixels are 32-bit values 0xXXRRGGBB (memory order blue, green, red, fourth
// byte), rows top first. A new image is zero-filled. The clip box limits every
// drawing operation that has this image as its destination; it starts as the
// whole image. Value type; not thread-safe.
class Image {
 public:
  Image() = default;
  Image(int width, int height);

  // Replaces the content with a zero-filled image; false (and empty) when the
  // size is not positive or memory cannot be had.
  bool Create(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  bool empty() const { return width_ <= 0 || height_ <= 0; }

  std::uint32_t* row(int y) { return pixels_.data() + static_cast<std::size_t>(y) * width_; }
  const std::uint32_t* row(int y) const { return pixels_.data() + static_cast<std::size_t>(y) * width_; }
  std::uint32_t& pixel(int x, int y) { return row(y)[x]; }
  std::uint32_t pixel(int x, int y) const { return row(y)[x]; }

  Rect clipBox() const { return clip_; }
  void SetClipBox(const Rect& box);  // intersected with the image
  void ResetClip();

  // Fills `area` (clipped) with `colour` (0x00RRGGBB; the fourth byte becomes 0).
  void Fill(const Rect& area, std::uint32_t colour);

  // Plain copy of the source area (sx, sy, width, height) to (dx, dy), clipped
  // to both images and this image's clip box.
  void Copy(const Image& source, int dx, int dy, int width, int height, int sx, int sy);

  // Nearest-neighbour scaled copy of (sx, sy, sw, sh) to (dx, dy, dw, dh).
  void Stretch(const Image& source, int dx, int dy, int dw, int dh, int sx, int sy, int sw, int sh);

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<std::uint32_t> pixels_;
  Rect clip_;
};

}  // namespace updater
