// The languages the player's texts are written in, and which one a run uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace updater {

// One value a catalogue (res/lang/<language>.po), in the order the build
// lists them: the default language first.
enum class Language : std::uint8_t {
  ChineseSimplified = 0,  // zh_CN.po: the original texts
  English = 1,            // en.po
};
inline constexpr std::size_t kLanguageCount = 2;
inline constexpr Language kDefaultLanguage = Language::ChineseSimplified;

// The tag `lang=` takes for it: "zh-CN", "en".
std::string_view LanguageTag(Language language);

// The language a tag names, from a launch text ("zh-CN", "en", "EN-us") or
// from the system ("zh_CN.UTF-8", "en_GB.utf8@euro", "zh-Hans-CN"): letter
// case, "_" for "-", the encoding and the modifier do not matter; every
// Chinese tag reads as simplified Chinese, every English one as English.
// Nothing for an empty tag, "C", "POSIX" or a language with no catalogue.
// Pure; any thread.
std::optional<Language> LanguageOfTag(std::string_view tag);

// The run's language: the launch text's `lang=` when it is there (an unknown
// one gives the default, not the system's), else the system's, else the
// default. Never fails. Pure; any thread.
Language ChooseLanguage(std::string_view launchTag, std::string_view systemTag);

}  // namespace updater
