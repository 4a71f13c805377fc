// Mouse pointer shapes: the system arrow and hand, and cursors drawn from an
// image.
#pragma once

#include "ui/Geometry.h"

struct SDL_Cursor;

namespace updater {

class Image;

// The Application owns the arrow and the hand (Application::arrowCursor(),
// handCursor()); a cursor made from an image belongs to whoever made it and
// must be destroyed on the window thread before the Application. Shown with
// Application::SetCursor. On a display without cursors (the dummy driver) a
// cursor still exists and can be set and asked for; nothing is drawn.
class Cursor {
 public:
  enum class Kind { Arrow, Hand, Custom };

  // A cursor of `image` with its hot spot. The fourth byte of each pixel is
  // alpha (0 transparent, 255 opaque); an image whose fourth bytes are all 0
  // is fully opaque. Window thread, while an Application exists.
  Cursor(const Image& image, Point hotSpot);
  ~Cursor();
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;

  Kind kind() const { return kind_; }
  Point hotSpot() const { return hotSpot_; }
  // False when the display could not make it (it is then never drawn).
  bool isNative() const { return native_ != nullptr; }

 private:
  friend class Application;
  explicit Cursor(Kind systemKind);

  Kind kind_;
  Point hotSpot_;
  SDL_Cursor* native_ = nullptr;
};

}  // namespace updater
