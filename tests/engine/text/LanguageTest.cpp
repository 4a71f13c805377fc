/*
 * Checks how a language is picked from two tags, and that a language survives the trip to its tag
 * and back. A table of cases feeds ChooseLanguage through one parameterised test: a launch tag
 * that is present decides alone, even an unknown one, and the system's tag counts only when the
 * launch tag is empty. A deciding tag that names no known language gives Chinese.
 */
#include "engine/text/Language.h"

#include <gtest/gtest.h>

#include <string>

namespace updater {

namespace {

struct ChoiceCase {
  // Becomes part of the test's name through the generator below, so it must be unique and free of
  // spaces and punctuation.
  const char* name;
  const char* launchTag;  // "lang=" of the launch text, "" when absent
  const char* systemTag;  // SystemLanguage::Tag()
  Language expected;
};

class ChooseLanguageTest : public testing::TestWithParam<ChoiceCase> {};

TEST_P(ChooseLanguageTest, LaunchTextThenSystemThenDefault) {
  const ChoiceCase& c = GetParam();
  EXPECT_EQ(ChooseLanguage(c.launchTag, c.systemTag), c.expected);
}

constexpr Language kZh = Language::ChineseSimplified;
constexpr Language kEn = Language::English;

// The language part decides: "EN-us" and "en_IE.utf8@euro" both give English whatever their
// region, encoding or modifier, while "english" merely starts with en and gives the default.
INSTANTIATE_TEST_SUITE_P(
    Tags, ChooseLanguageTest,
    testing::Values(ChoiceCase{"NothingGivesTheDefault", "", "", kZh}, ChoiceCase{"LaunchEnglish", "en", "", kEn},
                    ChoiceCase{"LaunchChinese", "zh-CN", "en_US.UTF-8", kZh},
                    ChoiceCase{"LaunchBeatsSystem", "en", "zh_CN.UTF-8", kEn},
                    ChoiceCase{"LaunchRegionAndCase", "EN-us", "", kEn},
                    ChoiceCase{"LaunchUnderscore", "zh_CN", "en_GB.UTF-8", kZh},
                    ChoiceCase{"LaunchBareZh", "zh", "en_GB.UTF-8", kZh},
                    ChoiceCase{"LaunchScript", "zh-Hans-CN", "en_GB.UTF-8", kZh},
                    ChoiceCase{"UnknownLaunchGivesTheDefaultNotTheSystem", "fr", "en_US.UTF-8", kZh},
                    ChoiceCase{"SystemEnglishWithEncoding", "", "en_US.UTF-8", kEn},
                    ChoiceCase{"SystemEnglishWithModifier", "", "en_IE.utf8@euro", kEn},
                    ChoiceCase{"SystemChinese", "", "zh_CN.UTF-8", kZh},
                    ChoiceCase{"SystemWindowsName", "", "en-US", kEn}, ChoiceCase{"SystemC", "", "C.UTF-8", kZh},
                    ChoiceCase{"SystemPosix", "", "POSIX", kZh}, ChoiceCase{"SystemUnknown", "", "de_DE.UTF-8", kZh},
                    ChoiceCase{"PrefixIsNotALanguage", "", "english", kZh}),
    [](const testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

// The list is written out by hand, so a new Language has to be added here to be covered.
TEST(LanguageTagTest, EachLanguageReadsBackFromItsOwnTag) {
  for (const Language language : {Language::ChineseSimplified, Language::English}) {
    EXPECT_EQ(LanguageOfTag(LanguageTag(language)), language) << LanguageTag(language);
  }
}

}  // namespace

}  // namespace updater
