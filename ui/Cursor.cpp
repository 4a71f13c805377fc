/*
 * Wraps an SDL cursor, made from a system kind or an image, and owns it until destruction.
 */
#include "ui/Cursor.h"

#include <SDL.h>

#include "ui/Application.h"
#include "ui/Image.h"
#include "ui/ImageSurface.h"

namespace updater {

Cursor::Cursor(Kind systemKind) : kind_(systemKind) {
  native_ = SDL_CreateSystemCursor(systemKind == Kind::Hand ? SDL_SYSTEM_CURSOR_HAND : SDL_SYSTEM_CURSOR_ARROW);
}

Cursor::Cursor(const Image& image, Point hotSpot) : kind_(Kind::Custom), hotSpot_(hotSpot) {
  if (SDL_Surface* surface = CreateAlphaSurface(image)) {
    native_ = SDL_CreateColorCursor(surface, hotSpot.x, hotSpot.y);
    // SDL copies the pixels into the cursor, so the surface can go.
    SDL_FreeSurface(surface);
  }
}

Cursor::~Cursor() {
  // Called before the free, so that a cursor in use is replaced first.
  if (Application* application = Application::Instance()) application->ForgetCursor(this);
  if (native_ != nullptr) SDL_FreeCursor(native_);
}

}  // namespace updater
