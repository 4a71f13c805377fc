#include "ui/SystemMessageBox.h"

#include "ui/SdlMessageBox.h"

namespace updater {

bool ShowSystemMessageBox(const std::string& title, const std::string& text, const std::string& buttonText,
                          const Window* owner) {
  return ShowSdlMessageBox(title, text, buttonText, owner);
}

}  // namespace updater
