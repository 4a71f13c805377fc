/*
 * Converts between PNG data and pixel buffers with libpng, in memory or through files. Decoding
 * brings the supported colour types and depths to 8-bit RGBA; encoding writes RGBA from RgbaPixels
 * or RGB from an Image. DecodePng and Encode own the libpng structures and buffers, while ReadPng
 * and WritePng do the steps that may jump out on an error. Failure is reported by a false result
 * or an empty vector, and the decoders then leave their output empty.
 */
#include "ui/PngCodec.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>

namespace updater {

// libpng reports errors with longjmp. The functions that call setjmp below
// therefore create no object with a destructor after it: every buffer lives
// in the caller's frame.

namespace {

struct MemoryReader {
  const std::uint8_t* bytes;
  std::size_t size;
  std::size_t offset;
};

void ReadFromMemory(png_structp png, png_bytep data, png_size_t length) {
  auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
  // The offset never passes the size, so the subtraction cannot wrap. png_error does not return,
  // so the copy below runs only when enough bytes remain.
  if (length > reader->size - reader->offset) png_error(png, "truncated PNG data");
  std::memcpy(data, reader->bytes + reader->offset, length);
  reader->offset += length;
}

void WriteToVector(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

void FlushNothing(png_structp) {}

// libpng would print its messages on stderr; a failure is reported by the
// result instead.
void IgnoreWarning(png_structp, png_const_charp) {}
// An error handler must not return to libpng. The jump lands at the setjmp in ReadPng or WritePng,
// which then returns false.
[[noreturn]] void Fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// The row pointers point into the bytes of out, so those bytes must not be resized once the rows
// are filled in.
struct DecodeBuffers {
  RgbaPixels* out;
  std::vector<png_bytep> rows;
};

bool ReadPng(png_structp png, png_infop info, DecodeBuffers& buffers) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const int colourType = png_get_color_type(png, info);
  const int bitDepth = png_get_bit_depth(png, info);

  // These requests must all come before png_read_update_info. The colour type stays the one stored
  // in the file, so a palette image without transparency becomes RGB here and gets its fourth byte
  // from the filler below.
  if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colourType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  // Keeps the high byte of each sample: 0xABCD becomes 0xAB.
  if (bitDepth == 16) png_set_strip_16(png);
  if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  // Adds an opaque alpha byte only where neither an alpha channel nor a tRNS chunk supplies one;
  // otherwise a pixel would have five bytes.
  if (!(colourType & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  // Lets png_read_image run the passes of an interlaced file itself, so one call fills the whole
  // picture.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // The buffer below is laid out for four bytes per pixel. A 100-pixel row must be 400 bytes, or
  // libpng would write rows that do not match it.
  if (png_get_rowbytes(png, info) != static_cast<png_size_t>(width) * 4) png_error(png, "unexpected row size");

  RgbaPixels& out = *buffers.out;
  out.bytes.resize(static_cast<std::size_t>(width) * height * 4);
  buffers.rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) buffers.rows[y] = out.bytes.data() + static_cast<std::size_t>(y) * width * 4;
  png_read_image(png, buffers.rows.data());
  // Reads on to the end of the PNG, so data cut off after the pixels also counts as a failure.
  png_read_end(png, nullptr);
  out.width = static_cast<int>(width);
  out.height = static_cast<int>(height);
  return true;
}

struct EncodeBuffers {
  const std::uint8_t* pixels;  // rows of rowBytes bytes
  std::size_t rowBytes;
  int width;
  int height;
  int colourType;
  std::vector<png_bytep> rows;
};

bool WritePng(png_structp png, png_infop info, EncodeBuffers& buffers) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, static_cast<png_uint_32>(buffers.width), static_cast<png_uint_32>(buffers.height), 8,
               buffers.colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // libpng takes non-const row pointers even for writing, which is why the const is cast away; the
  // pixels are only read.
  buffers.rows.resize(static_cast<std::size_t>(buffers.height));
  for (int y = 0; y < buffers.height; ++y)
    buffers.rows[static_cast<std::size_t>(y)] =
        const_cast<png_bytep>(buffers.pixels + static_cast<std::size_t>(y) * buffers.rowBytes);
  png_write_image(png, buffers.rows.data());
  png_write_end(png, nullptr);
  return true;
}

// Encodes rows of 8-bit samples into `out`.
bool Encode(const std::uint8_t* pixels, int width, int height, int colourType, std::size_t bytesPerPixel,
            std::vector<std::uint8_t>& out) {
  out.clear();
  if (width <= 0 || height <= 0) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, IgnoreWarning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  png_set_write_fn(png, &out, WriteToVector, FlushNothing);
  EncodeBuffers buffers{pixels, static_cast<std::size_t>(width) * bytesPerPixel, width, height, colourType, {}};
  bool written = false;
  // Catching here, outside WritePng, lets a failed allocation still reach the destroy call below.
  try {
    written = WritePng(png, info, buffers);
  } catch (const std::bad_alloc&) {
    written = false;
  }
  png_destroy_write_struct(&png, &info);
  // An error can come after some bytes were written, so the partial output is dropped.
  if (!written) out.clear();
  return written;
}

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return false;
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the stream's buffer, so a write that fails only then is still seen by the test
  // below.
  file.close();
  return !file.fail();
}

}  // namespace

// Bytes lie in memory as red, green, blue, alpha, whatever the machine's byte order: 10 20 30 FF
// in hex reads as 0xFF102030. The coordinates are not checked and must be inside the picture.
std::uint32_t RgbaPixels::At(int x, int y) const {
  const std::uint8_t* p = bytes.data() + (static_cast<std::size_t>(y) * width + x) * 4;
  return static_cast<std::uint32_t>(p[3]) << 24 | static_cast<std::uint32_t>(p[0]) << 16 |
         static_cast<std::uint32_t>(p[1]) << 8 | p[2];
}

void RgbaPixels::Set(int x, int y, std::uint32_t argb) {
  std::uint8_t* p = bytes.data() + (static_cast<std::size_t>(y) * width + x) * 4;
  p[0] = static_cast<std::uint8_t>(argb >> 16);
  p[1] = static_cast<std::uint8_t>(argb >> 8);
  p[2] = static_cast<std::uint8_t>(argb);
  p[3] = static_cast<std::uint8_t>(argb >> 24);
}

bool DecodePng(const std::uint8_t* bytes, std::size_t size, RgbaPixels& out) {
  out = RgbaPixels{};
  // The length is tested first because the signature check reads eight bytes.
  if (bytes == nullptr || size < 8 || png_sig_cmp(bytes, 0, 8) != 0) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, IgnoreWarning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  // Starts at 0, not behind the signature: the check above consumed nothing, and png_read_info
  // expects to read those eight bytes itself.
  MemoryReader reader{bytes, size, 0};
  png_set_read_fn(png, &reader, ReadFromMemory);
  DecodeBuffers buffers{&out, {}};
  bool decoded = false;
  try {
    decoded = ReadPng(png, info, buffers);
  } catch (const std::bad_alloc&) {
    decoded = false;
  }
  png_destroy_read_struct(&png, &info, nullptr);
  if (!decoded) out = RgbaPixels{};
  return decoded;
}

bool DecodePngFile(const std::string& path, RgbaPixels& out) {
  out = RgbaPixels{};
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  // The extra parentheses keep this from being parsed as a function declaration. An empty file
  // gives no bytes, which DecodePng refuses.
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return false;
  return DecodePng(bytes.data(), bytes.size(), out);
}

std::vector<std::uint8_t> EncodePng(const RgbaPixels& pixels) {
  std::vector<std::uint8_t> out;
  // The encoder trusts width and height when it reads rows, so the byte count must match them
  // exactly: 2 by 2 pixels need 16 bytes.
  if (pixels.empty() || pixels.bytes.size() != static_cast<std::size_t>(pixels.width) * pixels.height * 4) return out;
  Encode(pixels.bytes.data(), pixels.width, pixels.height, PNG_COLOR_TYPE_RGB_ALPHA, 4, out);
  return out;
}

bool SavePng(const RgbaPixels& pixels, const std::string& path) {
  const std::vector<std::uint8_t> bytes = EncodePng(pixels);
  // Encoding is finished before the file is opened, so a picture that cannot be encoded leaves an
  // existing file untouched.
  return !bytes.empty() && WriteFile(path, bytes);
}

bool SaveImagePng(const Image& image, const std::string& path) {
  if (image.empty()) return false;
  // The fourth byte is left out: drawing sets it to 0, which as alpha would make the saved picture
  // transparent. A pixel 0x00336699 is stored as 33 66 99.
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(image.width()) * image.height() * 3);
  std::size_t at = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const std::uint32_t p = image.pixel(x, y);
      rgb[at++] = static_cast<std::uint8_t>(p >> 16);
      rgb[at++] = static_cast<std::uint8_t>(p >> 8);
      rgb[at++] = static_cast<std::uint8_t>(p);
    }
  std::vector<std::uint8_t> bytes;
  return Encode(rgb.data(), image.width(), image.height(), PNG_COLOR_TYPE_RGB, 3, bytes) && WriteFile(path, bytes);
}

}  // namespace updater
