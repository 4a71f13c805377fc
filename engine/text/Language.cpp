/*
 * Reduces a tag to its lower-cased first part and matches that whole, so region and encoding play
 * no role in the choice.
 */
#include "engine/text/Language.h"

#include <string>

namespace updater {

std::string_view LanguageTag(Language language) { return language == Language::English ? "en" : "zh-CN"; }

std::optional<Language> LanguageOfTag(std::string_view tag) {
  // The language is the tag's first part: "zh" of "zh_CN.UTF-8", "en" of "en-US".
  const std::size_t end = tag.find_first_of("-_.@");
  // Without a separator `end` is npos and the whole tag is taken, so "en" works like "en-US".
  std::string primary(tag.substr(0, end));
  for (char& c : primary) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (primary == "zh") return Language::ChineseSimplified;
  if (primary == "en") return Language::English;
  return std::nullopt;
}

Language ChooseLanguage(std::string_view launchTag, std::string_view systemTag) {
  if (!launchTag.empty()) return LanguageOfTag(launchTag).value_or(kDefaultLanguage);
  return LanguageOfTag(systemTag).value_or(kDefaultLanguage);
}

}  // namespace updater
