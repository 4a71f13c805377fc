/*
 * Checks PNG encoding and decoding in memory and through files. Round trips start from EncodePng
 * or SaveImagePng, while Write makes files of other colour types straight from libpng, so the
 * decoder is also tried on input its own encoder did not make. Decoded pixels are compared as
 * 0xAARRGGBB, whatever the file stored. Broken or missing input must give false, and a failed
 * decode must not leave earlier pixels behind.
 */
#include "ui/PngCodec.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace updater {

namespace {

// PNG bytes of other colour types and depths, written with libpng's
// simplified interface.
std::vector<std::uint8_t> Write(png_uint_32 format, int width, int height, const void* pixels,
                                const void* colourMap = nullptr, int colours = 0) {
  // Zeroing the struct clears the fields libpng keeps for itself; the version must then be set, or
  // libpng refuses the image.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.format = format;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.colormap_entries = static_cast<png_uint_32>(colours);
  png_alloc_size_t size = 0;
  // This first pass only measures the output; the second fills a buffer of that size. EXPECT is
  // used because ASSERT returns without a value and cannot stand in a function that returns one.
  // The row stride of 0 means rows packed without gaps.
  EXPECT_TRUE(png_image_write_get_memory_size(image, size, 0, pixels, 0, colourMap));
  std::vector<std::uint8_t> bytes(size);
  EXPECT_TRUE(png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels, 0, colourMap));
  // The second call stores the number of bytes it wrote in size, so the vector ends where the PNG
  // ends.
  bytes.resize(size);
  return bytes;
}

std::string TempPath(const char* name) {
  // The process id keeps test processes running at the same time from sharing a file.
  return ::testing::TempDir() + "png_codec_" + std::to_string(::getpid()) + "_" + name;
}

TEST(PngCodecTest, RgbaRoundTripKeepsStraightAlpha) {
  // Pixel (1, 1) is never set and stays zero, and the comparison of all bytes below covers it too.
  RgbaPixels pixels{3, 2, std::vector<std::uint8_t>(3 * 2 * 4)};
  pixels.Set(0, 0, 0xFF102030);
  pixels.Set(1, 0, 0x80FF0000);
  pixels.Set(2, 0, 0x00000000);
  pixels.Set(0, 1, 0x01FFFFFF);
  pixels.Set(2, 1, 0x7F00FF00);
  RgbaPixels decoded;
  const std::vector<std::uint8_t> bytes = EncodePng(pixels);
  ASSERT_TRUE(DecodePng(bytes.data(), bytes.size(), decoded));
  EXPECT_EQ(decoded.width, 3);
  EXPECT_EQ(decoded.height, 2);
  EXPECT_EQ(decoded.bytes, pixels.bytes);
  EXPECT_EQ(decoded.At(1, 0), 0x80FF0000u);
}

TEST(PngCodecTest, OtherColourTypesBecomeEightBitRgba) {
  RgbaPixels decoded;
  const std::uint8_t grey[] = {0x00, 0x80, 0xFF};
  std::vector<std::uint8_t> bytes = Write(PNG_FORMAT_GRAY, 3, 1, grey);
  ASSERT_TRUE(DecodePng(bytes.data(), bytes.size(), decoded));
  EXPECT_EQ(decoded.At(0, 0), 0xFF000000u);
  EXPECT_EQ(decoded.At(1, 0), 0xFF808080u);

  const std::uint8_t rgb[] = {1, 2, 3, 250, 251, 252};
  bytes = Write(PNG_FORMAT_RGB, 2, 1, rgb);
  ASSERT_TRUE(DecodePng(bytes.data(), bytes.size(), decoded));
  EXPECT_EQ(decoded.At(0, 0), 0xFF010203u);
  EXPECT_EQ(decoded.At(1, 0), 0xFFFAFBFCu);

  // A palette with a transparent entry (tRNS).
  const std::uint8_t palette[] = {0xFF, 0x00, 0xFF, 0x00, 0x10, 0x20, 0x30, 0xFF};
  const std::uint8_t indices[] = {0, 1, 1, 0};
  // The palette is in R, G, B, A byte order: entry 0 is FF 00 FF with alpha 00, which reads back
  // as 0x00FF00FF, its colour kept although it is fully transparent.
  bytes = Write(PNG_FORMAT_RGBA | PNG_FORMAT_FLAG_COLORMAP, 2, 2, indices, palette, 2);
  ASSERT_TRUE(DecodePng(bytes.data(), bytes.size(), decoded));
  EXPECT_EQ(decoded.At(0, 0), 0x00FF00FFu);
  EXPECT_EQ(decoded.At(1, 0), 0xFF102030u);

  // Sixteen bits per sample keep their high byte.
  const std::uint16_t deep[] = {0xFFFF, 0x0000, 0x0000, 0xFFFF};
  // The samples are linear light, but full and zero values stay the same under any gamma, so the
  // result depends only on the reduction to eight bits.
  bytes = Write(PNG_FORMAT_LINEAR_RGB_ALPHA, 1, 1, deep);
  ASSERT_TRUE(DecodePng(bytes.data(), bytes.size(), decoded));
  EXPECT_EQ(decoded.At(0, 0), 0xFFFF0000u);
}

TEST(PngCodecTest, BrokenInputFailsAndLeavesNothing) {
  RgbaPixels pixels{2, 2, std::vector<std::uint8_t>(16, 0x7F)};
  const std::vector<std::uint8_t> bytes = EncodePng(pixels);
  // Starts with one pixel so that the checks below can tell a cleared result from an untouched
  // one.
  RgbaPixels decoded{1, 1, {1, 2, 3, 4}};
  EXPECT_FALSE(DecodePng(bytes.data(), bytes.size() / 2, decoded));
  EXPECT_TRUE(decoded.empty());
  EXPECT_TRUE(decoded.bytes.empty());
  std::vector<std::uint8_t> corrupt = bytes;
  // Byte 20 follows the 8-byte signature, the chunk's length and type, and the 4-byte width, so it
  // is the first byte of the height.
  corrupt[20] ^= 0x55;  // inside the header chunk: its checksum no longer matches
  EXPECT_FALSE(DecodePng(corrupt.data(), corrupt.size(), decoded));
  const std::uint8_t text[] = "not a png at all";
  EXPECT_FALSE(DecodePng(text, sizeof text, decoded));
  EXPECT_FALSE(DecodePng(nullptr, 0, decoded));
  EXPECT_FALSE(DecodePngFile(TempPath("missing.png"), decoded));
  EXPECT_TRUE(EncodePng(RgbaPixels{}).empty());
}

TEST(PngCodecTest, SavedImageIsOpaqueRgb) {
  Image image(2, 2);
  image.pixel(0, 0) = 0x00112233;
  image.pixel(1, 0) = 0xFF445566;  // the fourth byte is not alpha and is not written
  image.pixel(1, 1) = 0x00FFFFFF;
  const std::string path = TempPath("shot.png");
  ASSERT_TRUE(SaveImagePng(image, path));
  RgbaPixels decoded;
  ASSERT_TRUE(DecodePngFile(path, decoded));
  std::remove(path.c_str());
  EXPECT_EQ(decoded.At(0, 0), 0xFF112233u);
  EXPECT_EQ(decoded.At(1, 0), 0xFF445566u);
  // Pixel (0, 1) was never set: zero in the image comes back as opaque black.
  EXPECT_EQ(decoded.At(0, 1), 0xFF000000u);
  EXPECT_EQ(decoded.At(1, 1), 0xFFFFFFFFu);
  EXPECT_FALSE(SaveImagePng(Image(), path));
  EXPECT_FALSE(SaveImagePng(image, TempPath("no/such/dir/shot.png")));
}

}  // namespace

}  // namespace updater
