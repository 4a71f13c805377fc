#include "ui/SystemMessageBox.h"

#include "ui/MessageBoxWindow.h"

namespace updater {

bool ShowSystemMessageBox(const std::string& title, const std::string& text, const std::string& buttonText,
                          const Window* owner) {
  return RunMessageBox(title, text, buttonText, owner);
}

}  // namespace updater
