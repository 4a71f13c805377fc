// Text in the skin's face, drawn onto an Image.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ui/Geometry.h"
#include "ui/Image.h"

namespace updater {

// Layout flags of Font::DrawText, combined with |. Without SingleLine the
// text is split into lines at '\n' and laid out from the top of the box.
namespace TextFormat {
inline constexpr unsigned Left = 0;
inline constexpr unsigned Center = 1u << 0;       // centred horizontally in the box
inline constexpr unsigned VCenter = 1u << 1;      // centred vertically (SingleLine only)
inline constexpr unsigned SingleLine = 1u << 2;   // one line, no line breaks
inline constexpr unsigned EndEllipsis = 1u << 3;  // a line too wide is cut and ends in "..."
inline constexpr unsigned NoClip = 1u << 4;       // may draw outside the box (never outside the image's clip box)
}  // namespace TextFormat

// A handle to a face at one pixel height. Faces are found as the system
// allows (ui/FontLocation.h: fontconfig on Linux, the fonts folder on
// Windows) and opened with FreeType (SDL_ttf) once per process, the first
// time a Font names them; every Font of the same family and height shares
// that face, and a Font is cheap to copy. The face stays open until the
// process ends.
//
// The default Font is the skin's: "宋体" at a 12-pixel character height
// (the em square is 12 pixels, as a font height of -12 meant), normal weight.
// On Linux "宋体" and other families are asked of fontconfig for the
// language zh-cn; when the face found has no Chinese characters, the AR PL
// UMing file of fonts-arphic-uming is opened instead. On Windows SimSun is
// opened, else Microsoft YaHei.
//
// A Font whose face cannot be opened is not valid(): it measures every text
// as 0 wide and draws nothing.
//
// Thread-compatible: use Fonts from one thread only (the window thread).
class Font {
 public:
  Font();
  Font(std::string_view family, int pixelHeight);

  bool valid() const { return face_ != nullptr; }
  // The file and family name of the face in use; empty when not valid().
  std::string fileName() const;
  std::string familyName() const;

  // Height of one line of text (the character cell: ascent plus descent)
  // and the distance from its top to the baseline.
  int lineHeight() const;
  int ascent() const;

  // Width in pixels of `text` (UTF-8) on one line.
  int TextWidth(std::string_view text) const;

  // Draws `text` (UTF-8) into `box` in `colour` (0x00RRGGBB), blending the
  // glyphs' coverage onto the image; the fourth byte of every pixel touched
  // becomes 0. Drawing is clipped to the image's clip box and, unless
  // NoClip is given, to the box. Returns the height of the text laid out.
  int DrawText(Image& image, std::string_view text, const Rect& box, std::uint32_t colour, unsigned flags) const;

  // Draws one line with its top-left corner at `origin`, clipped only by the
  // image's clip box.
  void DrawTextAt(Image& image, std::string_view text, Point origin, std::uint32_t colour) const;

  // The text as one line that fits `width` pixels: itself when it fits,
  // otherwise its longest prefix (whole characters) followed by "...".
  std::string Ellipsize(std::string_view text, int width) const;

  struct Face;

 private:
  void DrawLine(Image& image, std::string_view line, int x, int y, const Rect& clip, std::uint32_t colour) const;

  const Face* face_ = nullptr;
};

}  // namespace updater
