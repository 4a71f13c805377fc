/*
 * Opens faces through SDL_ttf, measures UTF-8 text and blends it onto an Image. Each Font holds
 * only a pointer to a Face, which LoadFace finds or opens in one process-wide map. DrawText lays
 * out lines and passes them to DrawLine, as DrawTextAt does with its single line; the widths for
 * centring and cutting come from TextWidth. A null face_ means the face could not be opened, and
 * the drawing and measuring methods test for it before they reach SDL_ttf.
 */
#include "ui/Font.h"

#include <SDL2/SDL_ttf.h>

#include <map>
#include <memory>
#include <utility>

#include "ui/FontLocation.h"

namespace updater {

struct Font::Face {
  TTF_Font* font = nullptr;
  // The path of the candidate that opened, which may hold another family than the one asked for.
  std::string file;
  std::string family;
  int ascent = 0;
  int lineHeight = 0;
};

namespace {

constexpr std::string_view kSkinFamily = "宋体";
constexpr int kSkinPixelHeight = 12;
constexpr const char* kEllipsis = "...";

TTF_Font* OpenFace(const FaceLocation& location, int pixelHeight) {
  if (location.file.empty()) return nullptr;
  // At 72 dots per inch one point is one pixel, so the em square is
  // pixelHeight pixels high.
  return TTF_OpenFontIndexDPI(location.file.c_str(), pixelHeight, location.index, 72, 72);
}

const Font::Face* LoadFace(std::string_view family, int pixelHeight) {
  // Faces live as long as the process: the map is never destroyed, so no
  // Font can outlive its face, not even one in a static object.
  static auto& faces = *new std::map<std::pair<std::string, int>, std::unique_ptr<Font::Face>>;
  std::pair<std::string, int> key{std::string(family), pixelHeight};
  if (auto found = faces.find(key); found != faces.end()) return found->second.get();

  std::unique_ptr<Font::Face> face;
  // A height of zero or less never reaches SDL_ttf, and TTF_Init runs only when the library is not
  // yet up. Either failure leaves face null.
  if (pixelHeight > 0 && (TTF_WasInit() > 0 || TTF_Init() == 0)) {
    FaceLocation location;
    TTF_Font* font = nullptr;
    for (const FaceLocation& candidate : ChineseFaceCandidates(key.first)) {
      font = OpenFace(candidate, pixelHeight);
      if (font != nullptr) {
        location = candidate;
        break;
      }
    }
    if (font != nullptr) {
      face = std::make_unique<Font::Face>();
      face->font = font;
      face->file = location.file;
      const char* name = TTF_FontFaceFamilyName(font);
      face->family = name != nullptr ? name : "";
      face->ascent = TTF_FontAscent(font);
      // SDL_ttf gives the descent as a negative number, so subtracting adds it: ascent 10 and
      // descent -2 make a line of 12.
      face->lineHeight = TTF_FontAscent(font) - TTF_FontDescent(font);
    }
  }
  // A face that failed is remembered too, so it is not looked for again.
  const Font::Face* result = face.get();
  // The raw pointer had to be taken before this move, which empties face. The Face itself does not
  // move, so the pointer stays good.
  faces.emplace(std::move(key), std::move(face));
  return result;
}

// Length in bytes of the UTF-8 sequence that starts with `lead`.
std::size_t SequenceLength(unsigned char lead) {
  // The high bits of the lead byte tell the length: 0xE5 & 0xF0 is 0xE0, so three bytes. A stray
  // continuation byte counts as 1, so callers still advance.
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

}  // namespace

Font::Font() : Font(kSkinFamily, kSkinPixelHeight) {}

Font::Font(std::string_view family, int pixelHeight) : face_(LoadFace(family, pixelHeight)) {}

std::string Font::fileName() const { return face_ != nullptr ? face_->file : std::string(); }

std::string Font::familyName() const { return face_ != nullptr ? face_->family : std::string(); }

int Font::lineHeight() const { return face_ != nullptr ? face_->lineHeight : 0; }

int Font::ascent() const { return face_ != nullptr ? face_->ascent : 0; }

int Font::TextWidth(std::string_view text) const {
  if (face_ == nullptr || text.empty()) return 0;
  // SDL_ttf wants a terminated string, which a string_view does not promise.
  const std::string line(text);
  int width = 0;
  int height = 0;
  if (TTF_SizeUTF8(face_->font, line.c_str(), &width, &height) != 0) return 0;
  return width;
}

std::string Font::Ellipsize(std::string_view text, int width) const {
  if (TextWidth(text) <= width) return std::string(text);
  // Whole characters are dropped from the end until the rest and the dots fit.
  std::string prefix;
  std::string best;
  for (std::size_t at = 0; at < text.size();) {
    // A sequence cut short by the end of the text is taken as the bytes that are left.
    const std::size_t length = std::min(SequenceLength(static_cast<unsigned char>(text[at])), text.size() - at);
    prefix.append(text.substr(at, length));
    at += length;
    // The dots are measured together with the prefix. With 6-pixel characters and a width of 36,
    // three characters and the dots take 36 and fit, while a fourth makes 42 and ends the loop. If
    // not even one character fits, best is empty and the dots stand alone.
    if (TextWidth(prefix + kEllipsis) > width) break;
    best = prefix;
  }
  return best + kEllipsis;
}

// Callers must have checked face_ and must pass a clip that lies inside the image, since rows and
// pixels are written without further bounds checks.
void Font::DrawLine(Image& image, std::string_view line, int x, int y, const Rect& clip, std::uint32_t colour) const {
  if (line.empty() || clip.IsEmpty()) return;
  const std::string text(line);
  const SDL_Color ink{static_cast<Uint8>(colour >> 16), static_cast<Uint8>(colour >> 8), static_cast<Uint8>(colour),
                      255};
  SDL_Surface* rendered = TTF_RenderUTF8_Blended(face_->font, text.c_str(), ink);
  if (rendered == nullptr) return;
  // The blended rendering is ARGB8888: every pixel holds the ink colour and
  // the glyph coverage as its alpha.
  const Rect area = Rect::FromSize(x, y, rendered->w, rendered->h).Intersect(clip);
  const std::uint32_t red = (colour >> 16) & 0xFF;
  const std::uint32_t green = (colour >> 8) & 0xFF;
  const std::uint32_t blue = colour & 0xFF;
  for (int row = area.top; row < area.bottom; ++row) {
    const auto* in = reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(rendered->pixels) +
                                                            static_cast<std::size_t>(row - y) * rendered->pitch);
    std::uint32_t* out = image.row(row);
    for (int column = area.left; column < area.right; ++column) {
      const std::uint32_t coverage = in[column - x] >> 24;
      if (coverage == 0) continue;
      const std::uint32_t under = out[column];
      // Each channel is a weighted mean, and the 127 rounds it to the nearest value. Ink 200 at
      // coverage 128 over 100 gives (25600 + 12700 + 127) / 255 = 150.
      const std::uint32_t keep = 255 - coverage;
      const std::uint32_t r = (red * coverage + ((under >> 16) & 0xFF) * keep + 127) / 255;
      const std::uint32_t g = (green * coverage + ((under >> 8) & 0xFF) * keep + 127) / 255;
      const std::uint32_t b = (blue * coverage + (under & 0xFF) * keep + 127) / 255;
      out[column] = r << 16 | g << 8 | b;
    }
  }
  SDL_FreeSurface(rendered);
}

int Font::DrawText(Image& image, std::string_view text, const Rect& box, std::uint32_t colour, unsigned flags) const {
  if (face_ == nullptr || image.empty()) return 0;
  const Rect clip = (flags & TextFormat::NoClip) ? image.clipBox() : image.clipBox().Intersect(box);

  auto placeLine = [&](std::string_view line, int top) {
    std::string shown = (flags & TextFormat::EndEllipsis) ? Ellipsize(line, box.width()) : std::string(line);
    int left = box.left;
    // Measured after any cutting, so the shortened line is what gets centred. A line wider than
    // the box gets a negative shift and overhangs on both sides.
    if (flags & TextFormat::Center) left += (box.width() - TextWidth(shown)) / 2;
    DrawLine(image, shown, left, top, clip, colour);
  };

  if (flags & TextFormat::SingleLine) {
    int top = box.top;
    if (flags & TextFormat::VCenter) top += (box.height() - face_->lineHeight) / 2;
    placeLine(text, top);
    return face_->lineHeight;
  }
  int lines = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Drops the carriage return of a "\r\n" break so that it is neither measured nor drawn.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    placeLine(line, box.top + lines * face_->lineHeight);
    ++lines;
    // The test comes after the line is placed, so empty text counts as one line and a trailing
    // '\n' adds an empty one to the height.
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines * face_->lineHeight;
}

void Font::DrawTextAt(Image& image, std::string_view text, Point origin, std::uint32_t colour) const {
  if (face_ == nullptr || image.empty()) return;
  DrawLine(image, text, origin.x, origin.y, image.clipBox(), colour);
}

}  // namespace updater
