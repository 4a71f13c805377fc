// Test helper: the embedded images decoded into 8-bit RGBA, top row first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "res/Resources.h"

namespace updater {

struct Rgba {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 0;
  bool operator==(const Rgba&) const = default;
  // Relative brightness, 0 (black) to 255 (white).
  double Luminance() const { return 0.2126 * red + 0.7152 * green + 0.0722 * blue; }
};

std::string Describe(const Rgba& pixel);

struct DecodedImage {
  int width = 0;
  int height = 0;
  std::vector<Rgba> pixels;
  Rgba At(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

// A whole 24-bit BI_RGB .bmp file (bottom-up rows padded to four bytes); none when the bytes are
// anything else or their sizes do not add up. Every pixel comes out opaque.
std::optional<DecodedImage> DecodeBmp(const ResourceData& data);

// A whole 8-bit RGBA, non-interlaced PNG file, decoded with libpng; none for anything else.
std::optional<DecodedImage> DecodePng(const ResourceData& data);

}  // namespace updater
