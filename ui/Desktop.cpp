#include "ui/Desktop.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>

#include "ui/Window.h"

namespace updater {

namespace {

bool IsHeadlessDriver() {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver == nullptr) driver = std::getenv("SDL_VIDEODRIVER");
  return driver != nullptr && (std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "offscreen") == 0);
}

}  // namespace

bool Desktop::ShowMessage(const std::string& title, const std::string& text, const Window* owner) {
  // SDL would fall back to an X11 box of its own even under the dummy driver
  // and wait there for a user who is not coming.
  if (IsHeadlessDriver()) return false;
  SDL_Window* parent = owner != nullptr ? owner->native() : nullptr;
  const SDL_MessageBoxButtonData button{
      SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, buttonText_.c_str()};
  const SDL_MessageBoxData box{SDL_MESSAGEBOX_INFORMATION, parent, title.c_str(), text.c_str(), 1, &button, nullptr};
  int pressed = 0;
  return SDL_ShowMessageBox(&box, &pressed) == 0;
}

bool Desktop::OpenUrl(const std::string& url) {
  if (url.empty()) return false;
  return SDL_OpenURL(url.c_str()) == 0;
}

Desktop& Desktop::System() {
  static Desktop desktop;
  return desktop;
}

}  // namespace updater
