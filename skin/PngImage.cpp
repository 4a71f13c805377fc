#include "skin/PngImage.h"

#include <algorithm>

#include "res/Resources.h"

namespace updater {

bool PngImage::LoadFromResource(std::string_view name) {
  if (state_ != State::Empty) return false;
  const ResourceData data = FindResource(ResourceKind::Png, name);
  if (!data.found()) return false;
  return LoadFromMemory(data.bytes, data.size);
}

bool PngImage::LoadFromMemory(const std::uint8_t* bytes, std::size_t size) {
  if (state_ != State::Empty) return false;
  // A failed decode still counts as a held image.
  state_ = DecodePng(bytes, size, pixels_) ? State::Loaded : State::Failed;
  return state_ == State::Loaded;
}

bool PngImage::LoadFromFile(const std::string& path) {
  if (state_ != State::Empty) return false;
  if (DecodePngFile(path, pixels_)) {
    state_ = State::Loaded;
    return true;
  }
  // The state is still Empty here; the call matters for pixels_, which may hold partial output of
  // the decoder.
  Destroy();
  return false;
}

bool PngImage::Draw(Image& destination, int x, int y) const {
  return DrawPart(destination, x, y, GetWidth(), GetHeight(), 0, 0);
}

bool PngImage::DrawPart(Image& destination, int x, int y, int width, int height, int srcX, int srcY) const {
  if (IsNull()) return false;
  // Work in source coordinates: the requested area, cut to the image, then
  // to the destination's clip box moved into source space.
  const long long toDestX = static_cast<long long>(x) - srcX;
  const long long toDestY = static_cast<long long>(y) - srcY;
  const Rect clip = destination.clipBox();
  const long long left = std::max<long long>({srcX, 0, clip.left - toDestX});
  const long long top = std::max<long long>({srcY, 0, clip.top - toDestY});
  const long long right =
      std::min<long long>({static_cast<long long>(srcX) + width, pixels_.width, clip.right - toDestX});
  const long long bottom =
      std::min<long long>({static_cast<long long>(srcY) + height, pixels_.height, clip.bottom - toDestY});
  for (long long sy = top; sy < bottom; ++sy) {
    const std::uint8_t* in = pixels_.bytes.data() + (static_cast<std::size_t>(sy) * pixels_.width + left) * 4;
    std::uint32_t* out = destination.row(static_cast<int>(sy + toDestY)) + (left + toDestX);
    for (long long sx = left; sx < right; ++sx, in += 4, ++out) {
      const std::uint32_t alpha = in[3];
      if (alpha == 0) continue;
      if (alpha == 255) {
        *out = 0xFF000000u | static_cast<std::uint32_t>(in[0]) << 16 | static_cast<std::uint32_t>(in[1]) << 8 | in[2];
        continue;
      }
      const std::uint32_t under = *out;
      const std::uint32_t keep = 255 - alpha;
      const std::uint32_t r = (in[0] * alpha + ((under >> 16) & 0xFF) * keep + 127) / 255;
      const std::uint32_t g = (in[1] * alpha + ((under >> 8) & 0xFF) * keep + 127) / 255;
      const std::uint32_t b = (in[2] * alpha + (under & 0xFF) * keep + 127) / 255;
      const std::uint32_t coverage = alpha + ((under >> 24) * keep + 127) / 255;
      *out = coverage << 24 | r << 16 | g << 8 | b;
    }
  }
  return true;
}

void PngImage::Destroy() {
  state_ = State::Empty;
  pixels_ = RgbaPixels{};
}

}  // namespace updater
