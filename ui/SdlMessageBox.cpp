#include "ui/SdlMessageBox.h"

#include <SDL.h>

#include "ui/Window.h"

namespace updater {

bool ShowSdlMessageBox(const std::string& title, const std::string& text, const std::string& buttonText,
                       const Window* owner) {
  SDL_Window* parent = owner != nullptr ? owner->native() : nullptr;
  const SDL_MessageBoxButtonData button{
      SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, buttonText.c_str()};
  const SDL_MessageBoxData box{SDL_MESSAGEBOX_INFORMATION, parent, title.c_str(), text.c_str(), 1, &button, nullptr};
  int pressed = 0;
  return SDL_ShowMessageBox(&box, &pressed) == 0;
}

}  // namespace updater
