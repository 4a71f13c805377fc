#include "app/LaunchOptions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "os/SystemLanguage.h"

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
  const std::string other = before.rfind("zh", 0) == 0 ? "LANG=en_US.UTF-8" : "LANG=zh_CN.UTF-8";
  ASSERT_EQ(_putenv(other.c_str()), 0);
  const std::string after = SystemLanguage::Tag();
  _putenv(("LANG=" + savedLang.value_or("")).c_str());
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
