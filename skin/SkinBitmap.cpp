#include "skin/SkinBitmap.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

#include "res/Resources.h"

namespace updater {

namespace {

// Shared by the whole process. Relaxed ordering is enough because the count guards no other data.
std::atomic<std::uint64_t> temporaries{0};

// Builds the value byte by byte, so neither the alignment of `p` nor the machine's byte order
// matters. Four bytes must be readable. BMP pixels stored as blue, green, red, extra come out as
// 0xXXRRGGBB.
std::uint32_t ReadLittle32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint16_t ReadLittle16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kUncompressed = 0;  // BI_RGB

// Mixes the one channel found at bit `shift` and returns it in that same position, so that the
// caller can OR three results together. With alpha 128, a is about 0.502, and 200 over 100 gives
// about 150.2, stored as 150.
std::uint32_t MixChannel(std::uint32_t source, std::uint32_t destination, int shift, float a, float keep) {
  const float s = static_cast<float>((source >> shift) & 0xFF);
  const float d = static_cast<float>((destination >> shift) & 0xFF);
  // Truncation towards zero; the sum never leaves 0..255.
  return static_cast<std::uint32_t>(s * a + d * keep) << shift;
}

}  // namespace

bool SkinBitmap::LoadFromResource(int id) {
  const ResourceData data = FindResource(ResourceKind::Bitmap, id);
  if (!data.found()) {
    // LoadFromBmp, which clears the old image itself, is not reached on this path.
    Destroy();
    return false;
  }
  return LoadFromBmp(data.bytes, data.size);
}

bool SkinBitmap::LoadFromBmp(const std::uint8_t* bytes, std::size_t size) {
  // Clearing comes before the checks so that each early return below leaves the bitmap empty.
  Destroy();
  if (bytes == nullptr || size < kFileHeaderSize + kInfoHeaderSize) return false;
  if (bytes[0] != 'B' || bytes[1] != 'M') return false;
  const std::uint32_t pixelOffset = ReadLittle32(bytes + 10);
  const std::uint8_t* info = bytes + kFileHeaderSize;
  const std::uint32_t infoSize = ReadLittle32(info);
  // The subtraction cannot wrap, because size was found to be at least 54 above. The larger
  // headers of later BMP versions pass, but only their first 40 bytes are used.
  if (infoSize < kInfoHeaderSize || infoSize > size - kFileHeaderSize) return false;
  const auto width = static_cast<std::int32_t>(ReadLittle32(info + 4));
  const auto height = static_cast<std::int32_t>(ReadLittle32(info + 8));
  const std::uint16_t planes = ReadLittle16(info + 12);
  const std::uint16_t bitsPerPixel = ReadLittle16(info + 14);
  const std::uint32_t compression = ReadLittle32(info + 16);
  if (planes != 1 || (bitsPerPixel != 24 && bitsPerPixel != 32) || compression != kUncompressed) return false;
  // INT32_MIN is refused because its magnitude does not fit the int that Create takes for the row
  // count.
  if (width <= 0 || height == 0 || height == INT32_MIN) return false;
  // A negative height marks rows stored top first; otherwise the last row
  // comes first.
  const bool topDown = height < 0;
  const std::uint64_t rows = static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(height)));
  // BMP rows are padded to a multiple of four bytes. Five pixels at 24 bits are 120 bits, and (120
  // + 31) / 32 * 4 gives 16 bytes for 15 bytes of pixels.
  const std::uint64_t stride = (static_cast<std::uint64_t>(width) * bitsPerPixel + 31) / 32 * 4;
  // Testing pixelOffset first keeps size - pixelOffset from wrapping. The product cannot overflow
  // either: stride is below 2^33 and rows is below 2^31. Once this passes, the copy loop needs no
  // bounds checks on its input.
  if (pixelOffset > size || stride * rows > size - pixelOffset) return false;
  if (!image_.Create(width, static_cast<int>(rows))) return false;
  const std::size_t bytesPerPixel = bitsPerPixel / 8;
  for (int y = 0; y < image_.height(); ++y) {
    // In a bottom-up file of 3 rows, image row 0 comes from stored row 2 and image row 2 from
    // stored row 0.
    const std::uint64_t stored = topDown ? static_cast<std::uint64_t>(y) : rows - 1 - static_cast<std::uint64_t>(y);
    const std::uint8_t* in = bytes + pixelOffset + stored * stride;
    std::uint32_t* out = image_.row(y);
    for (int x = 0; x < width; ++x, in += bytesPerPixel)
      out[x] = bytesPerPixel == 4 ? ReadLittle32(in)
                                  : static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
                                        static_cast<std::uint32_t>(in[2]) << 16;
  }
  bitsPerPixel_ = bitsPerPixel;
  return true;
}

bool SkinBitmap::CreateEx(int width, int height, int bitsPerPixel) {
  Destroy();
  if (bitsPerPixel != 32 && bitsPerPixel != 16) return false;
  if (!image_.Create(width, height)) return false;
  bitsPerPixel_ = bitsPerPixel;
  return true;
}

void SkinBitmap::Destroy() {
  image_ = Image();
  bitsPerPixel_ = 0;
}

bool SkinBitmap::BitBlt(Image& destination, int x, int y, int width, int height, int xSrc, int ySrc) const {
  if (IsNull()) return false;
  destination.Copy(image_, x, y, width, height, xSrc, ySrc);
  return true;
}

bool SkinBitmap::StretchBlt(Image& destination, int x, int y, int width, int height, int xSrc, int ySrc, int wSrc,
                            int hSrc) const {
  if (IsNull()) return false;
  destination.Stretch(image_, x, y, width, height, xSrc, ySrc, wSrc, hSrc);
  return true;
}

bool SkinBitmap::Draw(Mix mix, Image& destination, int xDest, int yDest, int width, int height, int xSrc, int ySrc,
                      std::uint32_t transparent, std::uint8_t alpha) const {
  if (IsNull()) return false;
  // The visible part: a rectangle that only touches the clip box passes the
  // outside test and ends with an empty part below.
  const Rect clip = destination.clipBox();
  // The sums are made in 64 bits, as a position near the int limit plus a width would overflow an
  // int.
  const long long right = static_cast<long long>(xDest) + width;
  const long long bottom = static_cast<long long>(yDest) + height;
  if (xDest > clip.right || yDest > clip.bottom || right < clip.left || bottom < clip.top) return true;
  long long dx = std::max(xDest, clip.left);
  long long dy = std::max(yDest, clip.top);
  long long w = std::min<long long>(right, clip.right) - dx;
  long long h = std::min<long long>(bottom, clip.bottom) - dy;
  if (w <= 0 || h <= 0) return true;
  // The source origin moves by as much as the clip box cut off. With xDest = -5, clip.left = 0 and
  // xSrc = 10, drawing starts at destination 0 and source 15.
  long long sx = xSrc + (dx - xDest);
  long long sy = ySrc + (dy - yDest);
  // Never read outside this bitmap: pixels without a source stay as they are.
  const long long cutLeft = std::max(0LL, -sx);
  const long long cutTop = std::max(0LL, -sy);
  // The destination start, source start and size must change together to keep the 1:1 pairing.
  // With sx = -4, the first 4 destination columns are skipped, sx becomes 0 and w shrinks by 4.
  dx += cutLeft, sx += cutLeft, w -= cutLeft;
  dy += cutTop, sy += cutTop, h -= cutTop;
  // If the source starts beyond the right or bottom edge, the difference is zero or negative, and
  // the next test ends the drawing.
  w = std::min<long long>(w, image_.width() - sx);
  h = std::min<long long>(h, image_.height() - sy);
  if (w <= 0 || h <= 0) return true;

  // S: the source area copied first, so that drawing a bitmap onto its own
  // pixels reads the pixels as they were.
  Image source(static_cast<int>(w), static_cast<int>(h));
  // Both sizes are at least 1 here, so an empty image can only mean that its memory was not
  // available.
  if (source.empty()) throw std::bad_alloc();
  source.Copy(image_, 0, 0, static_cast<int>(w), static_cast<int>(h), static_cast<int>(sx), static_cast<int>(sy));

  // At alpha 255 the narrowing to float gives exactly 1, so keep is 0 and the mix returns the
  // source colours unchanged.
  const float a = static_cast<float>(alpha * (1.0 / 255.0));
  const float keep = 1.0f - a;
  // Only Mix::Transparent uses this key without the fourth byte; Mix::BlendTransparent compares
  // the full value.
  const std::uint32_t key = transparent & 0x00FFFFFFu;
  for (int y = 0; y < h; ++y) {
    const std::uint32_t* in = source.row(y);
    std::uint32_t* out = destination.row(static_cast<int>(dy) + y) + dx;
    for (int x = 0; x < w; ++x) {
      const std::uint32_t s = in[x];
      switch (mix) {
        case Mix::Transparent:
          if ((s & 0x00FFFFFFu) != key) out[x] = s;
          break;
        case Mix::BlendTransparent:
          // A source pixel 0xFFFF00FF does not match the colour 0x00FF00FF here and gets mixed,
          // although Mix::Transparent would skip it.
          if (s == transparent) break;
          [[fallthrough]];
        case Mix::Blend: {
          const std::uint32_t d = out[x];
          out[x] = MixChannel(s, d, 16, a, keep) | MixChannel(s, d, 8, a, keep) | MixChannel(s, d, 0, a, keep);
          break;
        }
      }
    }
  }
  return true;
}

bool SkinBitmap::DrawScaled(Mix mix, Image& destination, int xDest, int yDest, int wDest, int hDest, int xSrc, int ySrc,
                            int wSrc, int hSrc, std::uint32_t transparent, std::uint8_t alpha) const {
  if (IsNull()) return false;
  if (wDest == wSrc && hDest == hSrc)
    return Draw(mix, destination, xDest, yDest, wDest, hDest, xSrc, ySrc, transparent, alpha);
  if (wDest <= 0 || hDest <= 0) return true;
  SkinBitmap temporary;
  if (!temporary.CreateEx(wDest, hDest, 32)) throw std::bad_alloc();
  temporaries.fetch_add(1, std::memory_order_relaxed);
  StretchBlt(temporary.image_, 0, 0, wDest, hDest, xSrc, ySrc, wSrc, hSrc);
  return temporary.Draw(mix, destination, xDest, yDest, wDest, hDest, 0, 0, transparent, alpha);
}

bool SkinBitmap::TransparentDraw(Image& destination, int xDest, int yDest, int width, int height, int xSrc, int ySrc,
                                 std::uint32_t transparent) const {
  return Draw(Mix::Transparent, destination, xDest, yDest, width, height, xSrc, ySrc, transparent, 0);
}

bool SkinBitmap::TransparentStretch(Image& destination, int xDest, int yDest, int wDest, int hDest, int xSrc, int ySrc,
                                    int wSrc, int hSrc, std::uint32_t transparent) const {
  return DrawScaled(Mix::Transparent, destination, xDest, yDest, wDest, hDest, xSrc, ySrc, wSrc, hSrc, transparent, 0);
}

bool SkinBitmap::BlendDraw(Image& destination, int xDest, int yDest, int width, int height, int xSrc, int ySrc,
                           std::uint8_t alpha) const {
  // The 0 before alpha is a transparent colour that Mix::Blend does not compare with, so black
  // source pixels are mixed like others.
  return Draw(Mix::Blend, destination, xDest, yDest, width, height, xSrc, ySrc, 0, alpha);
}

bool SkinBitmap::BlendStretch(Image& destination, int xDest, int yDest, int wDest, int hDest, int xSrc, int ySrc,
                              int wSrc, int hSrc, std::uint8_t alpha) const {
  return DrawScaled(Mix::Blend, destination, xDest, yDest, wDest, hDest, xSrc, ySrc, wSrc, hSrc, 0, alpha);
}

bool SkinBitmap::BlendTransparentDraw(Image& destination, int xDest, int yDest, int width, int height, int xSrc,
                                      int ySrc, std::uint32_t transparent, std::uint8_t alpha) const {
  return Draw(Mix::BlendTransparent, destination, xDest, yDest, width, height, xSrc, ySrc, transparent, alpha);
}

bool SkinBitmap::BlendTransparentStretch(Image& destination, int xDest, int yDest, int wDest, int hDest, int xSrc,
                                         int ySrc, int wSrc, int hSrc, std::uint32_t transparent,
                                         std::uint8_t alpha) const {
  return DrawScaled(Mix::BlendTransparent, destination, xDest, yDest, wDest, hDest, xSrc, ySrc, wSrc, hSrc, transparent,
                    alpha);
}

bool SkinBitmap::RegionFromArea(Region& region, int x, int y, int width, int height, std::uint32_t transparent) const {
  if (IsNull()) return false;
  if (static_cast<long long>(x) + width > image_.width()) width = image_.width() - x;
  if (static_cast<long long>(y) + height > image_.height()) height = image_.height() - y;
  region = Region();
  if (width <= 0 || height <= 0) return true;
  Image area(width, height);
  if (area.empty()) throw std::bad_alloc();
  area.Copy(image_, 0, 0, width, height, x, y);
  // The colour is matched on its blue, green and red bytes.
  const std::uint32_t key = transparent & 0x00FFFFFFu;
  for (int row = 0; row < height; ++row) {
    const std::uint32_t* pixels = area.row(row);
    int i = 0;
    while (i < width) {
      const int start = i;
      while (i < width && (pixels[i] & 0x00FFFFFFu) != key) ++i;
      if (i > start) region.Union(Rect{start, row, i, row + 1});
      ++i;  // the transparent pixel that ended the run
    }
  }
  return true;
}

bool SkinBitmap::RegionFromImage(Region& region, std::uint32_t transparent) const {
  return RegionFromArea(region, 0, 0, GetWidth(), GetHeight(), transparent);
}

std::uint64_t SkinBitmap::TemporariesMade() { return temporaries.load(std::memory_order_relaxed); }

}  // namespace updater
