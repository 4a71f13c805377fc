#include "tests/res/DecodedImage.h"

#include <png.h>

#include <algorithm>
#include <cstdio>

namespace updater {

namespace {

// Starts at the last byte, the most significant: 18 00 with count 2 gives 24. A count above 4
// would push high bytes out of the result.
std::uint32_t Little(const std::uint8_t* bytes, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

std::uint32_t Big(const std::uint8_t* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) | bytes[3];
}

}  // namespace

std::string Describe(const Rgba& pixel) {
  char text[32];
  std::snprintf(text, sizeof text, "#%02X%02X%02X/%u", pixel.red, pixel.green, pixel.blue, pixel.alpha);
  return text;
}

std::optional<DecodedImage> DecodeBmp(const ResourceData& data) {
  const std::uint8_t* bytes = data.bytes;
  if (!data.found() || data.size < 54 || bytes[0] != 'B' || bytes[1] != 'M') return std::nullopt;
  const std::uint32_t offset = Little(bytes + 10, 4);
  const auto width = static_cast<std::int32_t>(Little(bytes + 18, 4));
  const auto height = static_cast<std::int32_t>(Little(bytes + 22, 4));
  if (Little(bytes + 2, 4) != data.size || Little(bytes + 14, 4) != 40 || width <= 0 || height <= 0 ||
      Little(bytes + 26, 2) != 1 || Little(bytes + 28, 2) != 24 || Little(bytes + 30, 4) != 0)
    return std::nullopt;
  const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
  if (offset < 54 || offset + stride * static_cast<std::size_t>(height) != data.size) return std::nullopt;
  DecodedImage image{width, height, {}};
  image.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = bytes + offset + stride * static_cast<std::size_t>(height - 1 - y);
    for (int x = 0; x < width; ++x)
      image.pixels[static_cast<std::size_t>(y * width + x)] = {row[3 * x + 2], row[3 * x + 1], row[3 * x], 255};
  }
  return image;
}

std::optional<DecodedImage> DecodePng(const ResourceData& data) {
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (!data.found() || data.size < 33 || !std::equal(kSignature, kSignature + 8, data.bytes)) return std::nullopt;
  // IHDR: 8 bits per channel, colour type 6 (RGBA), no interlace.
  const std::uint8_t* header = data.bytes + 16;
  if (data.bytes[24] != 8 || data.bytes[25] != 6 || data.bytes[28] != 0) return std::nullopt;

  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, data.bytes, data.size)) return std::nullopt;
  png.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> buffer(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, buffer.data(), 0, nullptr)) {
    png_image_free(&png);
    return std::nullopt;
  }
  DecodedImage image{static_cast<int>(png.width), static_cast<int>(png.height), {}};
  if (Big(header) != png.width || Big(header + 4) != png.height) return std::nullopt;
  image.pixels.resize(buffer.size() / 4);
  for (std::size_t i = 0; i < image.pixels.size(); ++i)
    image.pixels[i] = {buffer[4 * i], buffer[4 * i + 1], buffer[4 * i + 2], buffer[4 * i + 3]};
  return image;
}

}  // namespace updater
