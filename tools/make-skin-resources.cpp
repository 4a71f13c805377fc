// make-skin-resources: draws the skin's artwork and writes it into a directory.
//
//   make-skin-resources <output directory> [--font <Song face .ttc/.ttf>]
//
// Every image is drawn here from shapes and gradients with a small supersampling rasteriser;
// the column titles of the list header are set with FreeType from the Song face of AR PL UMing.
// The output is deterministic: the same program, font and zlib give the same bytes, so the
// committed files under res/ can always be remade and checked.
//
// Bitmaps are written as 24-bit bottom-up BMP files, everything else as 8-bit RGBA PNG files.
// Several pieces must line up with each other on screen (the caption buttons sit on the caption
// band, the push buttons on the bottom band), so all of them take their colours from one palette
// and from the same band functions.

#include <ft2build.h>
#include FT_FREETYPE_H
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------------
// Colours and the canvas

// Straight (not premultiplied) colour, components 0..1.
struct Colour {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 0;
};

constexpr Colour Hex(std::uint32_t rgb, double alpha = 1.0) {
  return {((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, alpha};
}

Colour Mix(Colour from, Colour to, double t) {
  t = std::clamp(t, 0.0, 1.0);
  return {from.red + (to.red - from.red) * t, from.green + (to.green - from.green) * t,
          from.blue + (to.blue - from.blue) * t, from.alpha + (to.alpha - from.alpha) * t};
}

Colour WithAlpha(Colour colour, double alpha) {
  colour.alpha = alpha;
  return colour;
}

std::uint8_t ToByte(double value) {
  return static_cast<std::uint8_t>(std::clamp(std::floor(value * 255.0 + 0.5), 0.0, 255.0));
}

// An RGBA image held premultiplied in doubles; painting composites source-over.
class Canvas {
 public:
  Canvas(int width, int height, Colour fill = {}) : width_(width), height_(height) {
    pixels_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), Premultiply(fill));
  }

  int width() const { return width_; }
  int height() const { return height_; }

  void Blend(int x, int y, Colour colour, double coverage) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_ || coverage <= 0) return;
    Pixel& destination = At(x, y);
    const double alpha = colour.alpha * std::min(coverage, 1.0);
    destination.red = colour.red * alpha + destination.red * (1 - alpha);
    destination.green = colour.green * alpha + destination.green * (1 - alpha);
    destination.blue = colour.blue * alpha + destination.blue * (1 - alpha);
    destination.alpha = alpha + destination.alpha * (1 - alpha);
  }

  void Set(int x, int y, Colour colour) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    At(x, y) = Premultiply(colour);
  }

  Colour Get(int x, int y) const {
    const Pixel& pixel = pixels_[Index(x, y)];
    if (pixel.alpha <= 0) return {};
    return {pixel.red / pixel.alpha, pixel.green / pixel.alpha, pixel.blue / pixel.alpha, pixel.alpha};
  }

  // Copies a block of `source` unchanged (no compositing).
  void Paste(const Canvas& source, int sourceX, int sourceY, int width, int height, int x, int y) {
    for (int row = 0; row < height; ++row)
      for (int column = 0; column < width; ++column) {
        const int toX = x + column;
        const int toY = y + row;
        if (toX < 0 || toY < 0 || toX >= width_ || toY >= height_) continue;
        At(toX, toY) = source.pixels_[source.Index(sourceX + column, sourceY + row)];
      }
  }

  void Paste(const Canvas& source, int x, int y) { Paste(source, 0, 0, source.width(), source.height(), x, y); }

  Canvas Crop(int x, int y, int width, int height) const {
    Canvas result(width, height);
    result.Paste(*this, x, y, width, height, 0, 0);
    return result;
  }

  // 8-bit straight RGBA, top row first.
  std::vector<std::uint8_t> Rgba() const {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(pixels_.size() * 4);
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x) {
        const Pixel& pixel = pixels_[Index(x, y)];
        const std::uint8_t alpha = ToByte(pixel.alpha);
        if (alpha == 0) {
          bytes.insert(bytes.end(), {0, 0, 0, 0});
          continue;
        }
        bytes.push_back(ToByte(pixel.red / pixel.alpha));
        bytes.push_back(ToByte(pixel.green / pixel.alpha));
        bytes.push_back(ToByte(pixel.blue / pixel.alpha));
        bytes.push_back(alpha);
      }
    return bytes;
  }

 private:
  struct Pixel {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 0;
  };

  static Pixel Premultiply(Colour colour) {
    return {colour.red * colour.alpha, colour.green * colour.alpha, colour.blue * colour.alpha, colour.alpha};
  }
  std::size_t Index(int x, int y) const {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x);
  }
  Pixel& At(int x, int y) { return pixels_[Index(x, y)]; }

  int width_;
  int height_;
  std::vector<Pixel> pixels_;
};

// ---------------------------------------------------------------------------------------------
// Shapes: each says whether a point is inside and where it can be. Pixel (x, y) covers the
// square [x, x + 1) x [y, y + 1).

struct Box {
  double left;
  double top;
  double right;
  double bottom;
};

struct Point {
  double x;
  double y;
};

struct Rectangle {
  double left, top, right, bottom;
  Box Bounds() const { return {left, top, right, bottom}; }
  bool Contains(double x, double y) const { return x >= left && x < right && y >= top && y < bottom; }
};

struct RoundedRectangle {
  double left, top, right, bottom, radius;
  Box Bounds() const { return {left, top, right, bottom}; }
  bool Contains(double x, double y) const {
    if (x < left || x >= right || y < top || y >= bottom) return false;
    const double nearestX = std::clamp(x, left + radius, right - radius);
    const double nearestY = std::clamp(y, top + radius, bottom - radius);
    const double dx = x - nearestX;
    const double dy = y - nearestY;
    return dx * dx + dy * dy <= radius * radius;
  }
};

struct Circle {
  double centreX, centreY, radius;
  Box Bounds() const { return {centreX - radius, centreY - radius, centreX + radius, centreY + radius}; }
  bool Contains(double x, double y) const {
    const double dx = x - centreX;
    const double dy = y - centreY;
    return dx * dx + dy * dy <= radius * radius;
  }
};

// A line segment with round ends: every point within `radius` of the segment.
struct Capsule {
  Point from, to;
  double radius;
  Box Bounds() const {
    return {std::min(from.x, to.x) - radius, std::min(from.y, to.y) - radius, std::max(from.x, to.x) + radius,
            std::max(from.y, to.y) + radius};
  }
  bool Contains(double x, double y) const {
    const double dx = to.x - from.x;
    const double dy = to.y - from.y;
    const double length = dx * dx + dy * dy;
    double t = length > 0 ? ((x - from.x) * dx + (y - from.y) * dy) / length : 0;
    t = std::clamp(t, 0.0, 1.0);
    const double px = from.x + t * dx - x;
    const double py = from.y + t * dy - y;
    return px * px + py * py <= radius * radius;
  }
};

// A polygon filled by the non-zero winding rule.
struct Polygon {
  std::vector<Point> points;
  Box Bounds() const {
    Box box{1e9, 1e9, -1e9, -1e9};
    for (const Point& point : points) {
      box.left = std::min(box.left, point.x);
      box.top = std::min(box.top, point.y);
      box.right = std::max(box.right, point.x);
      box.bottom = std::max(box.bottom, point.y);
    }
    return box;
  }
  bool Contains(double x, double y) const {
    int winding = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
      const Point& a = points[i];
      const Point& b = points[(i + 1) % points.size()];
      const double side = (b.x - a.x) * (y - a.y) - (x - a.x) * (b.y - a.y);
      if (a.y <= y) {
        if (b.y > y && side > 0) ++winding;
      } else if (b.y <= y && side < 0) {
        --winding;
      }
    }
    return winding != 0;
  }
};

// The part of a ring between two angles (degrees, 0 = right, growing clockwise on screen as y
// points down), from `start` through increasing angles to `end`.
struct Arc {
  double centreX, centreY, innerRadius, outerRadius, start, end;
  Box Bounds() const {
    return {centreX - outerRadius, centreY - outerRadius, centreX + outerRadius, centreY + outerRadius};
  }
  bool Contains(double x, double y) const {
    const double dx = x - centreX;
    const double dy = y - centreY;
    const double distance = dx * dx + dy * dy;
    if (distance < innerRadius * innerRadius || distance > outerRadius * outerRadius) return false;
    double angle = std::atan2(dy, dx) * 180.0 / 3.14159265358979323846;
    while (angle < start) angle += 360;
    return angle <= end;
  }
};

template <typename First, typename Second>
struct Union {
  First first;
  Second second;
  Box Bounds() const {
    const Box a = first.Bounds();
    const Box b = second.Bounds();
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
  }
  bool Contains(double x, double y) const { return first.Contains(x, y) || second.Contains(x, y); }
};

template <typename Shape>
struct ShapeList {
  std::vector<Shape> shapes;
  Box Bounds() const {
    Box box{1e9, 1e9, -1e9, -1e9};
    for (const Shape& shape : shapes) {
      const Box b = shape.Bounds();
      box = {std::min(box.left, b.left), std::min(box.top, b.top), std::max(box.right, b.right),
             std::max(box.bottom, b.bottom)};
    }
    return box;
  }
  bool Contains(double x, double y) const {
    for (const Shape& shape : shapes)
      if (shape.Contains(x, y)) return true;
    return false;
  }
};

template <typename Kept, typename Removed>
struct Difference {
  Kept kept;
  Removed removed;
  Box Bounds() const { return kept.Bounds(); }
  bool Contains(double x, double y) const { return kept.Contains(x, y) && !removed.Contains(x, y); }
};

template <typename Shape>
struct Shifted {
  Shape shape;
  double dx, dy;
  Box Bounds() const {
    const Box b = shape.Bounds();
    return {b.left + dx, b.top + dy, b.right + dx, b.bottom + dy};
  }
  bool Contains(double x, double y) const { return shape.Contains(x - dx, y - dy); }
};

// Samples per pixel side; coverage is the share of the 8 x 8 sample points inside the shape.
constexpr int kSamples = 8;

template <typename Shape>
double Coverage(const Shape& shape, int x, int y) {
  int inside = 0;
  for (int sy = 0; sy < kSamples; ++sy)
    for (int sx = 0; sx < kSamples; ++sx)
      if (shape.Contains(x + (sx + 0.5) / kSamples, y + (sy + 0.5) / kSamples)) ++inside;
  return static_cast<double>(inside) / (kSamples * kSamples);
}

using Paint = std::function<Colour(double x, double y)>;

Paint Solid(Colour colour) {
  return [colour](double, double) { return colour; };
}

// From `top` at y = from to `bottom` at y = to, evaluated at pixel centres.
Paint VerticalGradient(double from, double to, Colour top, Colour bottom) {
  return [=](double, double y) { return Mix(top, bottom, (y - from) / (to - from)); };
}

template <typename Shape>
void Fill(Canvas& canvas, const Shape& shape, const Paint& paint) {
  const Box box = shape.Bounds();
  const int left = std::max(0, static_cast<int>(std::floor(box.left)));
  const int top = std::max(0, static_cast<int>(std::floor(box.top)));
  const int right = std::min(canvas.width(), static_cast<int>(std::ceil(box.right)));
  const int bottom = std::min(canvas.height(), static_cast<int>(std::ceil(box.bottom)));
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) {
      const double coverage = Coverage(shape, x, y);
      if (coverage > 0) canvas.Blend(x, y, paint(x + 0.5, y + 0.5), coverage);
    }
}

template <typename Shape>
void Fill(Canvas& canvas, const Shape& shape, Colour colour) {
  Fill(canvas, shape, Solid(colour));
}

// Whole pixels, no coverage: crisp lines and bands.
void FillPixels(Canvas& canvas, int x, int y, int width, int height, const Paint& paint) {
  for (int row = y; row < y + height; ++row)
    for (int column = x; column < x + width; ++column) canvas.Blend(column, row, paint(column + 0.5, row + 0.5), 1.0);
}

void FillPixels(Canvas& canvas, int x, int y, int width, int height, Colour colour) {
  FillPixels(canvas, x, y, width, height, Solid(colour));
}

// A soft shadow of `shape`: its coverage, moved and blurred with a box filter of `radius`.
template <typename Shape>
void Shadow(Canvas& canvas, const Shape& shape, double dx, double dy, int radius, Colour colour) {
  const int width = canvas.width();
  const int height = canvas.height();
  std::vector<double> mask(static_cast<std::size_t>(width * height), 0.0);
  const Shifted<Shape> moved{shape, dx, dy};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) mask[static_cast<std::size_t>(y * width + x)] = Coverage(moved, x, y);
  auto blur = [&](bool horizontal) {
    std::vector<double> result(mask.size(), 0.0);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        double sum = 0;
        for (int k = -radius; k <= radius; ++k) {
          const int sx = horizontal ? x + k : x;
          const int sy = horizontal ? y : y + k;
          if (sx >= 0 && sy >= 0 && sx < width && sy < height) sum += mask[static_cast<std::size_t>(sy * width + sx)];
        }
        result[static_cast<std::size_t>(y * width + x)] = sum / (2 * radius + 1);
      }
    mask = std::move(result);
  };
  blur(true);
  blur(false);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) canvas.Blend(x, y, colour, mask[static_cast<std::size_t>(y * width + x)]);
}

// ---------------------------------------------------------------------------------------------
// Text through FreeType

class Font {
 public:
  Font(const std::string& path, int pixelHeight) {
    if (FT_Init_FreeType(&library_) != 0) throw std::runtime_error("FreeType did not start");
    if (FT_New_Face(library_, path.c_str(), 0, &face_) != 0) {
      FT_Done_FreeType(library_);
      throw std::runtime_error("cannot open font " + path);
    }
    FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(pixelHeight));
  }
  ~Font() {
    FT_Done_Face(face_);
    FT_Done_FreeType(library_);
  }
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  int Width(std::u32string_view text) {
    int width = 0;
    for (char32_t character : text) {
      Load(character);
      width += static_cast<int>(face_->glyph->advance.x >> 6);
    }
    return width;
  }

  // Top and bottom rows of the ink of `character` relative to the baseline (negative = above).
  std::pair<int, int> InkRows(char32_t character) {
    Load(character);
    const FT_GlyphSlot glyph = face_->glyph;
    return {-glyph->bitmap_top, -glyph->bitmap_top + static_cast<int>(glyph->bitmap.rows) - 1};
  }

  // Draws `text` with its pen starting at (x, baseline).
  void Draw(Canvas& canvas, std::u32string_view text, int x, int baseline, Colour colour) {
    for (char32_t character : text) {
      Load(character);
      const FT_GlyphSlot glyph = face_->glyph;
      const FT_Bitmap& bitmap = glyph->bitmap;
      for (unsigned row = 0; row < bitmap.rows; ++row)
        for (unsigned column = 0; column < bitmap.width; ++column) {
          const std::uint8_t* line = bitmap.buffer + static_cast<std::ptrdiff_t>(row) * bitmap.pitch;
          const double coverage = bitmap.pixel_mode == FT_PIXEL_MODE_MONO ? ((line[column / 8] >> (7 - column % 8)) & 1)
                                                                          : line[column] / 255.0;
          canvas.Blend(x + glyph->bitmap_left + static_cast<int>(column),
                       baseline - glyph->bitmap_top + static_cast<int>(row), colour, coverage);
        }
      x += static_cast<int>(glyph->advance.x >> 6);
    }
  }

 private:
  // The face carries hand-tuned bitmaps for the small sizes (as the Song faces of the desktop
  // do); FreeType uses them when they exist and renders grey levels otherwise.
  void Load(char32_t character) {
    if (FT_Get_Char_Index(face_, character) == 0 || FT_Load_Char(face_, character, FT_LOAD_RENDER) != 0)
      throw std::runtime_error("glyph missing from the font");
    const unsigned char mode = face_->glyph->bitmap.pixel_mode;
    if (mode != FT_PIXEL_MODE_MONO && mode != FT_PIXEL_MODE_GRAY)
      throw std::runtime_error("glyph rendered in an unexpected pixel mode");
  }

  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// File formats

void PutLittle(std::vector<std::uint8_t>& bytes, std::uint32_t value, int count) {
  for (int i = 0; i < count; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void PutBig(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
  for (int i = 3; i >= 0; --i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// 24-bit BI_RGB, bottom-up rows padded to four bytes, with the 14-byte file header.
std::vector<std::uint8_t> EncodeBmp(const Canvas& canvas) {
  const int width = canvas.width();
  const int height = canvas.height();
  const std::uint32_t stride = static_cast<std::uint32_t>((width * 3 + 3) & ~3);
  const std::uint32_t imageSize = stride * static_cast<std::uint32_t>(height);
  std::vector<std::uint8_t> bytes;
  bytes.push_back('B');
  bytes.push_back('M');
  PutLittle(bytes, 14 + 40 + imageSize, 4);
  PutLittle(bytes, 0, 4);
  PutLittle(bytes, 14 + 40, 4);
  PutLittle(bytes, 40, 4);
  PutLittle(bytes, static_cast<std::uint32_t>(width), 4);
  PutLittle(bytes, static_cast<std::uint32_t>(height), 4);
  PutLittle(bytes, 1, 2);   // planes
  PutLittle(bytes, 24, 2);  // bits per pixel
  PutLittle(bytes, 0, 4);   // BI_RGB
  PutLittle(bytes, imageSize, 4);
  PutLittle(bytes, 2835, 4);  // 72 dots per inch
  PutLittle(bytes, 2835, 4);
  PutLittle(bytes, 0, 4);
  PutLittle(bytes, 0, 4);
  const std::vector<std::uint8_t> rgba = canvas.Rgba();
  for (int y = height - 1; y >= 0; --y) {
    const std::size_t rowStart = bytes.size();
    for (int x = 0; x < width; ++x) {
      const std::size_t at =
          (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
      if (rgba[at + 3] != 255) throw std::logic_error("a bitmap pixel is not opaque");
      bytes.push_back(rgba[at + 2]);
      bytes.push_back(rgba[at + 1]);
      bytes.push_back(rgba[at]);
    }
    while (bytes.size() - rowStart < stride) bytes.push_back(0);
  }
  return bytes;
}

void PutChunk(std::vector<std::uint8_t>& bytes, const char* type, const std::vector<std::uint8_t>& data) {
  PutBig(bytes, static_cast<std::uint32_t>(data.size()));
  const std::size_t typeStart = bytes.size();
  bytes.insert(bytes.end(), type, type + 4);
  bytes.insert(bytes.end(), data.begin(), data.end());
  const uLong crc = crc32(0, bytes.data() + typeStart, static_cast<uInt>(bytes.size() - typeStart));
  PutBig(bytes, static_cast<std::uint32_t>(crc));
}

int Paeth(int left, int up, int upLeft) {
  const int estimate = left + up - upLeft;
  const int toLeft = std::abs(estimate - left);
  const int toUp = std::abs(estimate - up);
  const int toUpLeft = std::abs(estimate - upLeft);
  if (toLeft <= toUp && toLeft <= toUpLeft) return left;
  if (toUp <= toUpLeft) return up;
  return upLeft;
}

// 8-bit RGBA, no ancillary chunks; each row takes the filter with the smallest sum of absolute
// residues, and the stream is compressed at zlib level 9.
std::vector<std::uint8_t> EncodePng(const Canvas& canvas) {
  const int width = canvas.width();
  const int height = canvas.height();
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  const std::vector<std::uint8_t> rgba = canvas.Rgba();
  std::vector<std::uint8_t> filtered;
  std::vector<std::uint8_t> zeros(stride, 0);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = rgba.data() + static_cast<std::size_t>(y) * stride;
    const std::uint8_t* above = y > 0 ? row - stride : zeros.data();
    std::vector<std::uint8_t> best;
    long bestScore = -1;
    for (int filter = 0; filter < 5; ++filter) {
      std::vector<std::uint8_t> line{static_cast<std::uint8_t>(filter)};
      long score = 0;
      for (std::size_t i = 0; i < stride; ++i) {
        const int left = i >= 4 ? row[i - 4] : 0;
        const int up = above[i];
        const int upLeft = i >= 4 ? above[i - 4] : 0;
        int predicted = 0;
        switch (filter) {
          case 1:
            predicted = left;
            break;
          case 2:
            predicted = up;
            break;
          case 3:
            predicted = (left + up) / 2;
            break;
          case 4:
            predicted = Paeth(left, up, upLeft);
            break;
          default:
            break;
        }
        const auto residue = static_cast<std::uint8_t>(row[i] - predicted);
        line.push_back(residue);
        score += residue < 128 ? residue : 256 - residue;
      }
      if (bestScore < 0 || score < bestScore) {
        bestScore = score;
        best = std::move(line);
      }
    }
    filtered.insert(filtered.end(), best.begin(), best.end());
  }
  uLongf compressedSize = compressBound(static_cast<uLong>(filtered.size()));
  std::vector<std::uint8_t> compressed(compressedSize);
  if (compress2(compressed.data(), &compressedSize, filtered.data(), static_cast<uLong>(filtered.size()), 9) != Z_OK)
    throw std::runtime_error("zlib could not compress an image");
  compressed.resize(compressedSize);

  std::vector<std::uint8_t> bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> header;
  PutBig(header, static_cast<std::uint32_t>(width));
  PutBig(header, static_cast<std::uint32_t>(height));
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no interlace
  PutChunk(bytes, "IHDR", header);
  PutChunk(bytes, "IDAT", compressed);
  PutChunk(bytes, "IEND", {});
  return bytes;
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

// ---------------------------------------------------------------------------------------------
// Palette: one light-blue theme for every piece.

namespace palette {
constexpr Colour kOuterBorder = Hex(0x25619F);
constexpr Colour kCaptionHighlight = Hex(0x84BDEE);
constexpr Colour kCaptionTop = Hex(0x4F98E0);
constexpr Colour kCaptionBottom = Hex(0x2C72C2);
constexpr Colour kSide = Hex(0xCFE3F7);
constexpr Colour kSideHighlight = Hex(0xEAF3FC);
constexpr Colour kInnerLine = Hex(0x9CBFE4);
constexpr Colour kBandTop = Hex(0xF5FAFF);
constexpr Colour kBandBottom = Hex(0xD3E5F7);
constexpr Colour kContent = Hex(0xF4F4F6);  // the list window's content fill

constexpr Colour kListLine = Hex(0x86B2E0);
constexpr Colour kListSeparator = Hex(0xA9C8EA);
constexpr Colour kHeaderTop = Hex(0xFBFDFF);
constexpr Colour kHeaderBottom = Hex(0xDAEAFA);
constexpr Colour kHeaderText = Hex(0x1D3C62);
constexpr Colour kRowWhite = Hex(0xFFFFFF);
constexpr Colour kRowBlue = Hex(0xEEF5FD);
constexpr Colour kHoverTop = Hex(0xEEF6FE);
constexpr Colour kHoverBottom = Hex(0xD3E7FA);
constexpr Colour kSelectedLine = Hex(0x7FB1E4);
constexpr Colour kSelectedTop = Hex(0xD2E6FB);
constexpr Colour kSelectedBottom = Hex(0xAFD2F4);

constexpr Colour kAccent = Hex(0x2B73C6);  // the page arrows
constexpr Colour kAccentDark = Hex(0x1B538F);
constexpr Colour kWhite = Hex(0xFFFFFF);
}  // namespace palette

// ---------------------------------------------------------------------------------------------
// The window frame. The pieces are cut from a small window painted by one pixel rule, so that
// they join without seams; the middle pieces depend on y (or x) only, as they are tiled.

constexpr int kFrameSide = 6;
constexpr int kCaptionHeight = 26;
constexpr int kBottomHeight = 37;

Colour CaptionBand(int y) {
  using namespace palette;
  if (y == 0) return kOuterBorder;
  if (y == 1) return kCaptionHighlight;
  return Mix(kCaptionTop, kCaptionBottom, (y - 2) / double(kCaptionHeight - 3));
}

// Bottom band row `y` (0 = the row under the content), away from the side edges.
Colour BottomBand(int y) {
  using namespace palette;
  if (y == 0) return kInnerLine;
  if (y == kBottomHeight - 1) return kOuterBorder;
  if (y == 1) return kWhite;
  return Mix(kBandTop, kBandBottom, (y - 2) / double(kBottomHeight - 4));
}

Colour FramePixel(int x, int y, int width, int height) {
  using namespace palette;
  // `side` is the distance to the nearer side edge; at the top, a small y + side is the rounded
  // outer corner.
  const int side = std::min(x, width - 1 - x);
  if (y < kCaptionHeight) {
    if (y + side < 2) return {};  // the cut-off outer corner
    if (side == 0 || y == 0 || y + side == 2) return kOuterBorder;
    if (side == 1 || y == 1 || y + side == 3) return Mix(CaptionBand(y), kCaptionHighlight, 0.6);
    return CaptionBand(y);
  }
  const int fromBottom = height - 1 - y;
  if (fromBottom < kBottomHeight) {
    const int bandRow = kBottomHeight - 1 - fromBottom;
    if (side == 0 || fromBottom == 0) return kOuterBorder;
    if (bandRow == 0 && side < kFrameSide - 1) return side == 1 ? kSideHighlight : kSide;
    if (side == 1) return Mix(BottomBand(bandRow), kWhite, 0.5);
    return BottomBand(bandRow);
  }
  if (side == 0) return kOuterBorder;
  if (side == 1) return kSideHighlight;
  if (side < kFrameSide - 1) return kSide;
  if (side == kFrameSide - 1) return kInnerLine;
  return kContent;
}

Canvas FrameSample(int width, int height) {
  Canvas canvas(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) canvas.Set(x, y, FramePixel(x, y, width, height));
  return canvas;
}

// ---------------------------------------------------------------------------------------------
// Caption buttons: 17 x 17 cells on the caption band (copied over it, so the cells carry the
// band's own colours behind the glyph). Cells: normal, pressed, hover, hover again, disabled.

constexpr int kCaptionButton = 17;
constexpr int kCaptionButtonTop = 5;  // the buttons stand at caption rows 5 to 21

enum class Glyph { Close, Minimise, Maximise, Restore };
enum class ButtonState { Normal, Pressed, Hover, Disabled };

template <typename Shape>
void DrawCaptionGlyph(Canvas& cell, const Shape& glyph, ButtonState state) {
  if (state == ButtonState::Disabled) {
    Fill(cell, glyph, WithAlpha(palette::kWhite, 0.4));
    return;
  }
  Fill(cell, Shifted<Shape>{glyph, 0, 1}, Hex(0x0E3461, 0.25));
  Fill(cell, glyph, palette::kWhite);
}

Canvas CaptionButtonCell(Glyph glyph, ButtonState state) {
  Canvas cell(kCaptionButton, kCaptionButton);
  FillPixels(cell, 0, 0, kCaptionButton, kCaptionButton,
             [](double, double y) { return CaptionBand(kCaptionButtonTop + static_cast<int>(y)); });
  const RoundedRectangle plate{0.5, 0.5, 16.5, 16.5, 3};
  const RoundedRectangle plateInside{1.5, 1.5, 15.5, 15.5, 2};
  const bool close = glyph == Glyph::Close;
  if (state == ButtonState::Hover) {
    if (close) {
      Fill(cell, plate, Hex(0x9E1F25));
      Fill(cell, plateInside, VerticalGradient(1.5, 15.5, Hex(0xF0646A), Hex(0xCC2D33)));
    } else {
      Fill(cell, plate, Hex(0xB9DDFB, 0.95));
      Fill(cell, plateInside, VerticalGradient(1.5, 15.5, Hex(0x7CBDF4), Hex(0x4B95E0)));
    }
  } else if (state == ButtonState::Pressed) {
    if (close) {
      Fill(cell, plate, Hex(0x7E1419));
      Fill(cell, plateInside, VerticalGradient(1.5, 15.5, Hex(0xB3242A), Hex(0xD2454B)));
    } else {
      Fill(cell, plate, Hex(0x123F73, 0.7));
      Fill(cell, plateInside, VerticalGradient(1.5, 15.5, Hex(0x123F73, 0.45), Hex(0x123F73, 0.25)));
    }
  }
  const double drop = state == ButtonState::Pressed ? 1 : 0;
  switch (glyph) {
    case Glyph::Close: {
      const double r = 0.85;
      const Union<Capsule, Capsule> cross{{{5.2, 5.2 + drop}, {11.8, 11.8 + drop}, r},
                                          {{11.8, 5.2 + drop}, {5.2, 11.8 + drop}, r}};
      DrawCaptionGlyph(cell, cross, state);
      break;
    }
    case Glyph::Minimise:
      DrawCaptionGlyph(cell, Rectangle{5, 11 + drop, 12, 13 + drop}, state);
      break;
    case Glyph::Maximise: {
      const Difference<Rectangle, Rectangle> window{{5, 5 + drop, 12, 12 + drop}, {6, 7 + drop, 11, 11 + drop}};
      DrawCaptionGlyph(cell, window, state);
      break;
    }
    case Glyph::Restore: {
      // A front window with a second one peeking out behind it, up and to the right.
      using Frame = Difference<Rectangle, Rectangle>;
      const Frame front{{4, 7 + drop, 10, 13 + drop}, {5, 9 + drop, 9, 12 + drop}};
      const Difference<Frame, Rectangle> back{{{7, 4 + drop, 13, 10 + drop}, {8, 6 + drop, 12, 9 + drop}},
                                              {4, 7 + drop, 10, 13 + drop}};
      DrawCaptionGlyph(cell, Union<Frame, Difference<Frame, Rectangle>>{front, back}, state);
      break;
    }
  }
  return cell;
}

Canvas ButtonStrip(const std::function<Canvas(ButtonState)>& drawCell, int cellWidth, int height) {
  Canvas strip(cellWidth * 5, height);
  const Canvas hover = drawCell(ButtonState::Hover);
  strip.Paste(drawCell(ButtonState::Normal), 0, 0);
  strip.Paste(drawCell(ButtonState::Pressed), cellWidth, 0);
  strip.Paste(hover, 2 * cellWidth, 0);
  strip.Paste(hover, 3 * cellWidth, 0);
  strip.Paste(drawCell(ButtonState::Disabled), 4 * cellWidth, 0);
  return strip;
}

Canvas CaptionButtonStrip(Glyph glyph) {
  return ButtonStrip([glyph](ButtonState state) { return CaptionButtonCell(glyph, state); }, kCaptionButton,
                     kCaptionButton);
}

// ---------------------------------------------------------------------------------------------
// Push buttons on the bottom band: the 62 x 28 text button and the 23 x 24 page buttons. They
// are copied without transparency, so the corners outside the rounded plate show the band rows
// behind them (text buttons stand at band rows 2-29, page buttons at rows 4-27).

struct PlateLook {
  Colour border;
  Colour top;
  Colour bottom;
  Colour highlight;  // the inner top line
};

PlateLook LookOf(ButtonState state) {
  switch (state) {
    case ButtonState::Pressed:
      return {Hex(0x3F7BC0), Hex(0xBFD9F4), Hex(0xDDECFB), Hex(0xB2D0F0)};
    case ButtonState::Hover:
      return {Hex(0x3E8AD9), Hex(0xFFFFFF), Hex(0xC4E0FB), Hex(0xFFFFFF)};
    case ButtonState::Disabled:
      return {Hex(0xB5C6D8), Hex(0xF6F8FA), Hex(0xE4EAF0), Hex(0xFAFBFC)};
    case ButtonState::Normal:
      break;
  }
  return {Hex(0x74A3D6), Hex(0xFFFFFF), Hex(0xD5E7FA), Hex(0xFFFFFF)};
}

Canvas ButtonPlate(int width, int height, int bandRow, ButtonState state) {
  Canvas cell(width, height);
  FillPixels(cell, 0, 0, width, height,
             [bandRow](double, double y) { return BottomBand(bandRow + static_cast<int>(y)); });
  const PlateLook look = LookOf(state);
  const double w = width;
  const double h = height;
  if (state == ButtonState::Hover)
    Fill(cell, Difference<RoundedRectangle, RoundedRectangle>{{0, 0, w, h, 4}, {1, 1, w - 1, h - 1, 3}},
         Hex(0x7DB8F0, 0.5));
  Fill(cell, RoundedRectangle{0.5, 0.5, w - 0.5, h - 0.5, 3.5}, look.border);
  Fill(cell, RoundedRectangle{1.5, 1.5, w - 1.5, h - 1.5, 2.5}, VerticalGradient(1.5, h - 1.5, look.top, look.bottom));
  Fill(cell, Rectangle{3, 1.5, w - 3, 2.5}, WithAlpha(look.highlight, 0.9));
  return cell;
}

constexpr int kTextButtonWidth = 62;
constexpr int kTextButtonHeight = 28;
constexpr int kPageButtonWidth = 23;
constexpr int kPageButtonHeight = 24;

Canvas PageButtonCell(bool next, ButtonState state) {
  Canvas cell = ButtonPlate(kPageButtonWidth, kPageButtonHeight, 4, state);
  const double drop = state == ButtonState::Pressed ? 1 : 0;
  const double tip = next ? 14.5 : 8.5;
  const double base = next ? 9 : 14;
  const Polygon arrow{{{base, 7.5 + drop}, {tip, 12 + drop}, {base, 16.5 + drop}}};
  Colour colour = palette::kAccent;
  if (state == ButtonState::Hover) colour = Hex(0x1F64B5);
  if (state == ButtonState::Pressed) colour = palette::kAccentDark;
  if (state == ButtonState::Disabled) colour = Hex(0xA8B8CA);
  if (state != ButtonState::Disabled) Fill(cell, Shifted<Polygon>{arrow, 0, 1}, Hex(0xFFFFFF, 0.8));
  Fill(cell, arrow, colour);
  return cell;
}

// ---------------------------------------------------------------------------------------------
// The list background (bitmap 213): bands of 27, 34, 34, 34 and 34 rows. The window cuts it in
// strips of 32 rows, so a strip may end in the first rows of the next band; the bands are
// shaded so that those rows read as a soft edge of the row above.

constexpr int kListWidth = 474;
constexpr int kListHeight = 163;
constexpr std::array<int, 5> kBandHeights{27, 34, 34, 34, 34};

void DrawListBackground(Canvas& canvas, Font& font) {
  using namespace palette;
  std::array<int, 6> bandTop{};
  for (std::size_t i = 0; i < kBandHeights.size(); ++i) bandTop[i + 1] = bandTop[i] + kBandHeights[i];

  // Header: a light gradient between two lines, with column separators.
  const int headerBottom = kBandHeights[0] - 1;
  FillPixels(canvas, 0, 1, kListWidth, headerBottom - 1, VerticalGradient(1, headerBottom, kHeaderTop, kHeaderBottom));
  FillPixels(canvas, 0, 0, kListWidth, 1, kListLine);
  FillPixels(canvas, 0, headerBottom, kListWidth, 1, kListLine);
  for (int x : {89, 169, 400}) {
    FillPixels(canvas, x, 1, 1, headerBottom - 1, kListSeparator);
    FillPixels(canvas, x + 1, 1, 1, headerBottom - 1, WithAlpha(kWhite, 0.7));
  }

  struct Title {
    std::u32string_view text;
    int left;
    int right;
  };
  const std::array<Title, 4> titles{
      {{U"任务名", 0, 88}, {U"大小(KB)", 90, 168}, {U"进 度", 170, 399}, {U"速度(KB/S)", 401, 472}}};
  // One baseline for all titles: the ink of a full-height character centred between the lines.
  const auto [inkTop, inkBottom] = font.InkRows(U'任');
  const int baseline = 1 + (headerBottom - 1 - (inkBottom - inkTop + 1)) / 2 - inkTop;
  for (const Title& title : titles) {
    const int width = font.Width(title.text);
    const int x = title.left + (title.right - title.left + 1 - width) / 2;
    font.Draw(canvas, title.text, x, baseline, kHeaderText);
  }

  // Rows: white, light blue, the hover gradient, the selected gradient with its edge lines.
  FillPixels(canvas, 0, bandTop[1], kListWidth, kBandHeights[1], kRowWhite);
  FillPixels(canvas, 0, bandTop[2], kListWidth, kBandHeights[2], kRowBlue);
  FillPixels(canvas, 0, bandTop[3], kListWidth, kBandHeights[3],
             VerticalGradient(bandTop[3] + 0.5, bandTop[4] - 0.5, kHoverTop, kHoverBottom));
  FillPixels(canvas, 0, bandTop[4], kListWidth, kBandHeights[4],
             VerticalGradient(bandTop[4] + 1.5, bandTop[4] + 29.5, kSelectedTop, kSelectedBottom));
  // The selected strip (rows 128-159) shows band rows 0-30: lines at its top and bottom.
  FillPixels(canvas, 0, bandTop[4], kListWidth, 1, kSelectedLine);
  FillPixels(canvas, 0, bandTop[4] + 30, kListWidth, 1, kSelectedLine);

  // The list's outer edges, so the header, the rows and the closing line form one box.
  FillPixels(canvas, 0, 0, 1, kListHeight, kListLine);
  FillPixels(canvas, kListWidth - 1, 0, 1, kListHeight, kListLine);
}

// ---------------------------------------------------------------------------------------------
// Progress bar (DOWN_LOAD_SCALE, 140 x 26): the empty track over the filled bar, 13 rows each.

Canvas ProgressBar() {
  constexpr double kWidth = 140;
  constexpr double kHalf = 13;
  Canvas canvas(140, 26);
  const Colour border = Hex(0x6F9FD6);
  for (int half = 0; half < 2; ++half) {
    const double top = half * kHalf;
    Fill(canvas, RoundedRectangle{0, top, kWidth, top + kHalf, 3}, border);
    const RoundedRectangle inside{1, top + 1, kWidth - 1, top + kHalf - 1, 2};
    if (half == 0) {
      Fill(canvas, inside, VerticalGradient(top + 1, top + kHalf - 1, Hex(0xDDEBF9), Hex(0xF6FAFE)));
    } else {
      Fill(canvas, inside, VerticalGradient(top + 1, top + kHalf - 1, Hex(0x6DB5F5), Hex(0x2A78CC)));
      // A gloss over the upper half.
      Fill(canvas, RoundedRectangle{1, top + 1, kWidth - 1, top + 6, 2},
           VerticalGradient(top + 1, top + 6, Hex(0xFFFFFF, 0.45), Hex(0xFFFFFF, 0.12)));
    }
  }
  return canvas;
}

// The loading panel's picture (PNG_LOAD, 200 x 50).
Canvas LoadingPanel() {
  Canvas canvas(200, 50, Hex(0x6F9FD6));
  FillPixels(canvas, 1, 1, 198, 48, VerticalGradient(1, 49, Hex(0xF6FAFF), Hex(0xD9EAFA)));
  FillPixels(canvas, 1, 1, 198, 1, palette::kWhite);
  return canvas;
}

// ---------------------------------------------------------------------------------------------
// The emblem: a round badge with a clockwise "refresh" arrow. `size` is the image side: 16 for
// the caption logo, 48 for the program icon. Coordinates are laid out on a 16-unit grid.

Canvas Emblem(int size) {
  Canvas canvas(size, size);
  const double s = size / 16.0;
  const double centre = size / 2.0;
  const bool large = size > 16;
  const double radius = (large ? 7.0 : 7.5) * s;
  const double rim = large ? 0.6 * s : 1.0;
  if (large) Shadow(canvas, Circle{centre, centre, radius}, 0, 0.45 * s, 2, Hex(0x0B2F5A, 0.5));
  Fill(canvas, Circle{centre, centre, radius}, Hex(0x1C5AA3));
  Fill(canvas, Circle{centre, centre, radius - rim},
       VerticalGradient(centre - radius, centre + radius, Hex(0xFFFFFF), Hex(0xBCDCF9)));
  if (large)  // a soft gloss over the upper half
    Fill(canvas,
         Difference<Circle, Circle>{{centre, centre, radius - rim - 0.3 * s}, {centre, centre + 5.5 * s, 9.0 * s}},
         VerticalGradient(centre - radius, centre, Hex(0xFFFFFF, 0.9), Hex(0xFFFFFF, 0.2)));

  // The arrow: a ring from the right side clockwise round to the top, where the head points on
  // to the right into the gap.
  const Colour arrow = Hex(0x1F6CC2);
  const double middle = 3.7 * s;
  const double half = (large ? 1.15 : 1.0) * s;
  Fill(canvas, Arc{centre, centre, middle - half, middle + half, 15, 272}, arrow);
  const double headX = centre + 0.1 * s;
  const double headY = centre - middle;
  const double headHalf = 2.5 * s;
  const Polygon head{{{headX, headY - headHalf}, {headX + 3.3 * s, headY}, {headX, headY + headHalf}}};
  Fill(canvas, head, arrow);
  return canvas;
}

// ---------------------------------------------------------------------------------------------
// The pointing hand cursor (32 x 32, hot spot (5, 1) on the tip of the index finger): a white
// hand with a one-pixel dark outline and a soft shadow. The fingers stand one pixel apart, so
// the outline also draws the gaps between them.

Canvas HandCursor() {
  Canvas canvas(32, 32);
  struct Part {
    double left, top, right, bottom, radius;
  };
  constexpr std::array<Part, 5> kParts{{
      {4, 1, 8, 15, 1.5},     // index finger
      {9, 7, 12, 15, 1.5},    // middle finger
      {13, 8, 16, 15, 1.5},   // ring finger
      {17, 10, 20, 16, 1.5},  // little finger
      {4, 12, 20, 24, 3},     // palm
  }};
  auto hand = [&](double grow) {
    ShapeList<RoundedRectangle> shapes;
    for (const Part& part : kParts)
      shapes.shapes.push_back(
          {part.left - grow, part.top - grow, part.right + grow, part.bottom + grow, part.radius + grow});
    return shapes;
  };
  // The thumb lies over the palm's left edge, slanting up and out to the left.
  auto thumb = [](double grow) { return Capsule{{2.5, 13.2}, {6.2, 19.6}, 1.5 + grow}; };
  auto silhouette = [&](double grow) { return Union<ShapeList<RoundedRectangle>, Capsule>{hand(grow), thumb(grow)}; };
  const Colour ink = Hex(0x101010);
  Shadow(canvas, silhouette(1), 1, 1, 1, Hex(0x000000, 0.3));
  Fill(canvas, silhouette(1), ink);
  Fill(canvas, hand(0), palette::kWhite);
  // Its own outline shows where it crosses the palm, up to the knuckle.
  Fill(canvas, Difference<Capsule, Rectangle>{thumb(1), {0, 21, 32, 32}}, ink);
  Fill(canvas, thumb(0), palette::kWhite);
  return canvas;
}

// ---------------------------------------------------------------------------------------------

struct Output {
  std::string directory;

  void Bmp(const std::string& name, const Canvas& canvas) const {
    WriteFile(directory + "/" + name, EncodeBmp(canvas));
  }
  void Png(const std::string& name, const Canvas& canvas) const {
    WriteFile(directory + "/" + name, EncodePng(canvas));
  }
};

void MakeAll(const Output& out, Font& font) {
  out.Bmp("bitmap_129.bmp", CaptionButtonStrip(Glyph::Close));
  out.Bmp("bitmap_130.bmp", CaptionButtonStrip(Glyph::Minimise));
  out.Bmp("bitmap_131.bmp", CaptionButtonStrip(Glyph::Maximise));
  out.Bmp("bitmap_132.bmp", CaptionButtonStrip(Glyph::Restore));

  Canvas list(kListWidth, kListHeight, palette::kRowWhite);
  DrawListBackground(list, font);
  out.Bmp("bitmap_213.bmp", list);

  out.Bmp("bitmap_215.bmp", ButtonStrip([](ButtonState state) { return PageButtonCell(true, state); }, kPageButtonWidth,
                                        kPageButtonHeight));
  out.Bmp("bitmap_216.bmp", ButtonStrip([](ButtonState state) { return PageButtonCell(false, state); },
                                        kPageButtonWidth, kPageButtonHeight));
  out.Bmp("bitmap_217.bmp",
          ButtonStrip([](ButtonState state) { return ButtonPlate(kTextButtonWidth, kTextButtonHeight, 2, state); },
                      kTextButtonWidth, kTextButtonHeight));

  // The frame pieces, cut from one small framed window: three columns of 6, and rows of 26
  // (caption), 26 (sides) and 37 (bottom band).
  const int sampleWidth = 3 * kFrameSide;
  const int sampleHeight = kCaptionHeight + 26 + kBottomHeight;
  const Canvas frame = FrameSample(sampleWidth, sampleHeight);
  const int middleTop = kCaptionHeight;
  const int bottomTop = kCaptionHeight + 26;
  out.Png("SKIN_WND_TL.png", frame.Crop(0, 0, kFrameSide, kCaptionHeight));
  out.Png("SKIN_WND_TM.png", frame.Crop(kFrameSide, 0, kFrameSide, kCaptionHeight));
  out.Png("SKIN_WND_TR.png", frame.Crop(2 * kFrameSide, 0, kFrameSide, kCaptionHeight));
  out.Png("SKIN_WND_ML.png", frame.Crop(0, middleTop, kFrameSide, 26));
  out.Png("SKIN_WND_MR.png", frame.Crop(2 * kFrameSide, middleTop, kFrameSide, 26));
  out.Png("SKIN_WND_BL.png", frame.Crop(0, bottomTop, kFrameSide, kBottomHeight));
  out.Png("SKIN_WND_BM.png", frame.Crop(kFrameSide, bottomTop, kFrameSide, kBottomHeight));
  out.Png("SKIN_WND_BR.png", frame.Crop(2 * kFrameSide, bottomTop, kFrameSide, kBottomHeight));

  out.Png("SKIN_WND_LOGO.png", Emblem(16));
  out.Png("PNG_LOAD.png", LoadingPanel());
  out.Png("DOWN_LOAD_SCALE.png", ProgressBar());
  out.Png("cursor_130.png", HandCursor());
  out.Png("icon_128.png", Emblem(48));
}

}  // namespace

int main(int argc, char** argv) {
  std::string directory;
  std::string fontPath = "/usr/share/fonts/truetype/arphic/uming.ttc";
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--font" && i + 1 < argc) {
      fontPath = argv[++i];
    } else if (directory.empty() && !argument.starts_with("--")) {
      directory = argument;
    } else {
      directory.clear();
      break;
    }
  }
  if (directory.empty()) {
    std::cerr << "usage: make-skin-resources <output directory> [--font <Song face .ttc>]\n";
    return 2;
  }
  try {
    Font font(fontPath, 12);
    MakeAll(Output{directory}, font);
  } catch (const std::exception& error) {
    std::cerr << "make-skin-resources: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
