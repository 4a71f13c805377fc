// The language the player's desktop is set to, as the system names it.
#pragma once

#include <string>

namespace updater {

class SystemLanguage {
 public:
  // The system's tag for the user's language, unparsed: on Linux the first
  // set and non-empty one of LC_ALL, LC_MESSAGES and LANG (as POSIX ranks
  // them: "zh_CN.UTF-8", "en_US.utf8", "C"); on Windows the locale name of the
  // user's UI language ("zh-CN", "en-US"), else of the user's locale. Empty
  // when none is set or it cannot be read. Never fails. Any thread (reads the
  // environment: not while another thread changes it).
  static std::string Tag();
};

}  // namespace updater
