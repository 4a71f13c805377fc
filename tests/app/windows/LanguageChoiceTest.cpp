#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "app/LaunchOptions.h"
#include "os/SystemLanguage.h"
#include "tests/support/EnvironmentVariable.h"

namespace updater {

namespace {

// On Windows the system's language is the user's UI language, a locale name
// ("en-US"): the POSIX variables a player may have set for other programs
// decide nothing, and the launch text's "lang=" still comes first.
TEST(WindowsLanguageChoiceTest, TheUserLanguageDecidesNotTheEnvironment) {
  const std::string before = SystemLanguage::Tag();
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(before.find('_'), std::string::npos) << before;
  EXPECT_EQ(before.find('.'), std::string::npos) << before;

  const char* saved = std::getenv("LANG");
  const std::optional<std::string> savedLang = saved ? std::optional<std::string>(saved) : std::nullopt;
  SetEnvironmentValue("LANG", before.rfind("zh", 0) == 0 ? "en_US.UTF-8" : "zh_CN.UTF-8");
  const std::string after = SystemLanguage::Tag();
  if (savedLang) {
    SetEnvironmentValue("LANG", savedLang->c_str());
  } else {
    ClearEnvironmentValue("LANG");
  }
  EXPECT_EQ(after, before);

  LaunchOptions english;
  ParseLaunchParameters("url=http://a/&lang=en", &english);
  EXPECT_EQ(ClientSettingsFrom(english, "zh-CN").language, Language::English);
  LaunchOptions chinese;
  ParseLaunchParameters("url=http://a/&lang=zh-cn", &chinese);
  EXPECT_EQ(ClientSettingsFrom(chinese, "en-US").language, Language::ChineseSimplified);
}

}  // namespace

}  // namespace updater
