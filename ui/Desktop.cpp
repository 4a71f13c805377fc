#include "ui/Desktop.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>

#include "ui/SystemMessageBox.h"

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
  return ShowSystemMessageBox(title, text, buttonText_, owner);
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
