// How a local path is written where a person reads it (the log, the console,
// the window, a message box): with the system's own separators. Paths inside
// the program use '/' everywhere; this is the one place that turns one into
// the shown form. Addresses are not paths and are never passed here.
#pragma once

#include <string>
#include <string_view>

namespace updater {

// `path` with every '/' written as the system writes it: '\' on Windows,
// unchanged on Linux. Pure; any thread.
std::string ShownPath(std::string_view path);

}  // namespace updater
