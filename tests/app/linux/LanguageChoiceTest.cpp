#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/LaunchOptions.h"
#include "os/SystemLanguage.h"
#include "tests/support/EnvironmentVariable.h"

namespace updater {

namespace {

// The player's language from the launch text and the environment, as main
// puts them together: "lang=" first, then LC_ALL, LC_MESSAGES, LANG in that
// order, then the default.
struct LanguageCase {
  const char* name;
  const char* launchText;
  const char* lcAll;  // nullptr: unset
  const char* lcMessages;
  const char* lang;
  Language expected;
};

class LanguageChoiceTest : public testing::TestWithParam<LanguageCase> {
 protected:
  static void Set(const char* name, const char* value) {
    if (value != nullptr) {
      SetEnvironmentValue(name, value);
    } else {
      ClearEnvironmentValue(name);
    }
  }
  // Each test's settings go when it ends.
  const ScopedEnvironmentVariable lcAll_{"LC_ALL"};
  const ScopedEnvironmentVariable lcMessages_{"LC_MESSAGES"};
  const ScopedEnvironmentVariable lang_{"LANG"};
};

TEST_P(LanguageChoiceTest, LaunchTextThenEnvironmentThenDefault) {
  const LanguageCase& c = GetParam();
  // All three are written in every case, null ones included, so the locale of the machine running
  // the tests cannot decide a result.
  Set("LC_ALL", c.lcAll);
  Set("LC_MESSAGES", c.lcMessages);
  Set("LANG", c.lang);
  LaunchOptions options;
  ParseLaunchParameters(c.launchText, &options);
  EXPECT_EQ(ClientSettingsFrom(options, SystemLanguage::Tag()).language, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    LaunchTextAndEnvironment, LanguageChoiceTest,
    testing::Values(
        LanguageCase{"NothingSet", "url=http://a/", nullptr, nullptr, nullptr, Language::ChineseSimplified},
        LanguageCase{"LangEnglish", "url=http://a/", nullptr, nullptr, "en_US.UTF-8", Language::English},
        LanguageCase{"LangChinese", "url=http://a/", nullptr, nullptr, "zh_CN.UTF-8", Language::ChineseSimplified},
        LanguageCase{"LangC", "url=http://a/", nullptr, nullptr, "C.UTF-8", Language::ChineseSimplified},
        LanguageCase{"MessagesBeatLang", "url=http://a/", nullptr, "en_GB.UTF-8", "zh_CN.UTF-8", Language::English},
        LanguageCase{"AllBeatsMessages", "url=http://a/", "zh_CN.UTF-8", "en_GB.UTF-8", "en_GB.UTF-8",
                     Language::ChineseSimplified},
        LanguageCase{"EmptyAllIsUnset", "url=http://a/", "", nullptr, "en_US.UTF-8", Language::English},
        LanguageCase{"LaunchTextBeatsEnvironment", "url=http://a/&lang=en", "zh_CN.UTF-8", nullptr, nullptr,
                     Language::English},
        LanguageCase{"LaunchTextAnyCase", "LANG=zh-cn&url=http://a/", nullptr, nullptr, "en_US.UTF-8",
                     Language::ChineseSimplified},
        LanguageCase{"LaunchTextRegion", "lang=en-US&url=http://a/", nullptr, nullptr, nullptr, Language::English},
        LanguageCase{"UnknownLaunchLanguageGivesTheDefault", "lang=fr&url=http://a/", nullptr, nullptr, "en_US.UTF-8",
                     Language::ChineseSimplified},
        LanguageCase{"EmptyLaunchLanguageIsAbsent", "lang=&url=http://a/", nullptr, nullptr, "en_US.UTF-8",
                     Language::English}),
    [](const testing::TestParamInfo<LanguageCase>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace updater
