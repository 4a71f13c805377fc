#include "os/SystemLanguage.h"

#include <windows.h>

namespace updater {

namespace {

// Locale names are ASCII ("zh-CN"): each UTF-16 unit is one character.
std::string Narrow(const wchar_t* name) {
  std::string text;
  for (; *name != L'\0'; ++name) {
    if (*name > 0x7f) return {};
    text += static_cast<char>(*name);
  }
  return text;
}

}  // namespace

std::string SystemLanguage::Tag() {
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  const LCID uiLanguage = MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT);
  if (LCIDToLocaleName(uiLanguage, name, LOCALE_NAME_MAX_LENGTH, 0) > 0) return Narrow(name);
  if (GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH) > 0) return Narrow(name);
  return {};
}

}  // namespace updater
