// PNG files to and from pixels, with libpng.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ui/Image.h"

namespace updater {

// Pixels with straight (not premultiplied) alpha: four bytes per pixel in the
// order red, green, blue, alpha; rows top first, no padding.
struct RgbaPixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bytes;

  bool empty() const { return width <= 0 || height <= 0; }
  // The pixel at (x, y) as 0xAARRGGBB.
  std::uint32_t At(int x, int y) const;
  void Set(int x, int y, std::uint32_t argb);
};

// Decodes a PNG of any colour type and bit depth into 8-bit RGBA: palettes
// and grey are expanded, a transparent colour (tRNS) becomes alpha, 16-bit
// samples keep their high byte, and images without alpha are opaque. Gamma
// and colour profiles in the file are ignored. Returns false (and leaves
// `out` empty) for anything that is not a complete, valid PNG. Any thread.
bool DecodePng(const std::uint8_t* bytes, std::size_t size, RgbaPixels& out);
bool DecodePngFile(const std::string& path, RgbaPixels& out);

// Encodes 8-bit RGBA pixels as a PNG with alpha; empty on failure.
std::vector<std::uint8_t> EncodePng(const RgbaPixels& pixels);

// Writes the pixels as a PNG file with alpha; false on any failure.
bool SavePng(const RgbaPixels& pixels, const std::string& path);

// Writes an Image as an opaque 8-bit RGB PNG file (the fourth byte of the
// pixels is not written): for screenshots and tests. False on any failure.
bool SaveImagePng(const Image& image, const std::string& path);

}  // namespace updater
