#include "os/ShownPath.h"

namespace updater {

std::string ShownPath(std::string_view path) { return std::string(path); }

}  // namespace updater
