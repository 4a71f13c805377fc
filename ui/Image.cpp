/*
 * Keeps a block of 32-bit pixels and fills, copies and scales areas of it. Every drawing method
 * first cuts its target to clip_, which is kept inside the image; the row pointers are unchecked
 * and rely on that.
 */
#include "ui/Image.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace updater {

Image::Image(int width, int height) { Create(width, height); }

bool Image::Create(int width, int height) {
  // The old pixels and size go first, so each failing return below leaves an empty image.
  pixels_.clear();
  pixels_.shrink_to_fit();
  width_ = 0;
  height_ = 0;
  clip_ = {};
  if (width <= 0 || height <= 0) return false;
  try {
    // Widened before multiplying, because the product of two large ints could overflow int.
    pixels_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0u);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  width_ = width;
  height_ = height;
  clip_ = {0, 0, width, height};
  return true;
}

// A box wholly outside the image becomes an empty clip, and drawing then does nothing.
void Image::SetClipBox(const Rect& box) { clip_ = box.Intersect({0, 0, width_, height_}); }

void Image::ResetClip() { clip_ = {0, 0, width_, height_}; }

void Image::Fill(const Rect& area, std::uint32_t colour) {
  const Rect target = area.Intersect(clip_);
  if (target.IsEmpty()) return;
  const std::uint32_t value = colour & 0x00FFFFFFu;
  for (int y = target.top; y < target.bottom; ++y) {
    std::uint32_t* line = row(y);
    std::fill(line + target.left, line + target.right, value);
  }
}

void Image::Copy(const Image& source, int dx, int dy, int width, int height, int sx, int sy) {
  if (width <= 0 || height <= 0 || source.empty() || empty()) return;
  // Clip in destination space: the clip box, then the source bounds moved
  // into destination coordinates.
  Rect target = Rect::FromSize(dx, dy, width, height).Intersect(clip_);
  // With dx 10, sx 5 and a source 20 wide, the source covers columns 5 to 25, so a copy 30 wide
  // stops at 25.
  target = target.Intersect(Rect::FromSize(dx - sx, dy - sy, source.width(), source.height()));
  if (target.IsEmpty()) return;
  // Whatever was clipped off the left or top is skipped in the source too.
  const int fromX = sx + (target.left - dx);
  const int fromY = sy + (target.top - dy);
  const std::size_t bytes = static_cast<std::size_t>(target.width()) * sizeof(std::uint32_t);
  if (&source == this && fromY < target.top) {
    // Overlapping copy within one image moving down: walk rows bottom up.
    for (int y = target.height() - 1; y >= 0; --y)
      std::memmove(row(target.top + y) + target.left, source.row(fromY + y) + fromX, bytes);
    return;
  }
  // Top down suits a copy moving up, as a row is read before it is overwritten; memmove handles
  // overlap within a row.
  for (int y = 0; y < target.height(); ++y)
    std::memmove(row(target.top + y) + target.left, source.row(fromY + y) + fromX, bytes);
}

void Image::Stretch(const Image& source, int dx, int dy, int dw, int dh, int sx, int sy, int sw, int sh) {
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0 || source.empty() || empty()) return;
  if (dw == sw && dh == sh) {
    Copy(source, dx, dy, dw, dh, sx, sy);
    return;
  }
  const Rect target = Rect::FromSize(dx, dy, dw, dh).Intersect(clip_);
  if (target.IsEmpty()) return;
  // Reading from a copy keeps a stretch within one image well defined.
  const Image* from = &source;
  Image snapshot;
  if (&source == this) {
    snapshot = source;
    from = &snapshot;
  }
  for (int y = target.top; y < target.bottom; ++y) {
    // Rounds down to the source row: 2 rows stretched to 6 are read as 0, 0, 0, 1, 1, 1. Rows
    // outside the source leave the destination as it was.
    const long long srcY = sy + (static_cast<long long>(y - dy) * sh) / dh;
    if (srcY < 0 || srcY >= from->height()) continue;
    const std::uint32_t* in = from->row(static_cast<int>(srcY));
    std::uint32_t* out = row(y);
    for (int x = target.left; x < target.right; ++x) {
      const long long srcX = sx + (static_cast<long long>(x - dx) * sw) / dw;
      if (srcX < 0 || srcX >= from->width()) continue;
      out[x] = in[srcX];
    }
  }
}

}  // namespace updater
