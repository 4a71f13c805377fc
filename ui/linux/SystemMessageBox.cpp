#include "ui/SystemMessageBox.h"

#include "ui/Font.h"
#include "ui/MessageBoxWindow.h"
#include "ui/SdlMessageBox.h"

namespace updater {

bool ShowSystemMessageBox(const std::string& title, const std::string& text, const std::string& buttonText,
                          const Window* owner) {
  if (Font().valid()) return RunMessageBox(title, text, buttonText, owner);
  // Without the skin's face our own box would be blank; SDL's shows at least
  // Latin text where the X server has core fonts.
  return ShowSdlMessageBox(title, text, buttonText, owner);
}

}  // namespace updater
