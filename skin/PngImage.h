// A PNG image with per-pixel alpha, loaded from the program's resources or a
// file and composited over a destination image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ui/Image.h"
#include "ui/PngCodec.h"

namespace updater {

// A PngImage is empty, loaded, or failed: a load whose PNG could not be
// decoded from the resources leaves a failed image held, which reports
// IsNull() and refuses further loads until Destroy(). A failed load from a
// file leaves the object empty instead, so a later load can succeed.
//
// Pixels are decoded on load and owned by the object; nothing is cached
// between objects. A plain value; not thread-safe (used on the window thread).
class PngImage {
 public:
  PngImage() = default;
  ~PngImage() { Destroy(); }

  // Loads the PNG resource `name` ("SKIN_WND_TL", "PNG_LOAD", ...). Refused
  // (false) while an image is held, loaded or failed. A missing resource
  // returns false and leaves the object empty; an undecodable one returns
  // false and leaves a failed image held.
  bool LoadFromResource(std::string_view name);
  // The same for PNG bytes already in memory (what a resource holds).
  bool LoadFromMemory(const std::uint8_t* bytes, std::size_t size);

  // Loads a PNG file. Refused while an image is held; on failure the object
  // is empty again.
  bool LoadFromFile(const std::string& path);

  // True when no image is held or the held one failed to decode.
  bool IsNull() const { return state_ != State::Loaded; }
  int GetWidth() const { return IsNull() ? 0 : pixels_.width; }
  int GetHeight() const { return IsNull() ? 0 : pixels_.height; }

  // Composites the whole image at natural size with its top-left corner at
  // (x, y): each channel becomes (S * alpha + D * (255 - alpha)) / 255,
  // rounded, and the fourth byte of the destination accumulates the
  // coverage (A + D4 * (255 - A) / 255), so that an image first drawn over a
  // zero-filled one carries the PNG's alpha. Clipped to the destination's
  // clip box. False, drawing nothing, when IsNull().
  bool Draw(Image& destination, int x, int y) const;
  // The same for the width x height area that starts at (srcX, srcY), drawn
  // unscaled at (x, y); the part of the area outside the image draws nothing.
  bool DrawPart(Image& destination, int x, int y, int width, int height, int srcX, int srcY) const;

  // Drops the held image, if any; the object is empty afterwards.
  void Destroy();

 private:
  enum class State { Empty, Loaded, Failed };

  State state_ = State::Empty;
  RgbaPixels pixels_;
};

}  // namespace updater
