#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BuildSettings.h"
#include "app/LaunchOptions.h"

namespace updater {

namespace {

struct CommandLineCase {
  const char* what;
  std::vector<std::string> arguments;
  bool console, help, version;
  std::string launchText;  // "<default>" for the default launch text
  std::string unknownOption;
};

TEST(CommandLineTest, SeparatesOptionsFromTheLaunchText) {
  const CommandLineCase cases[] = {
      {"no arguments", {}, false, false, false, "<default>", ""},
      {"options only", {"--console"}, true, false, false, "<default>", ""},
      {"one launch text",
       {"--console", "url=http://h/update.xml&execute=client"},
       true,
       false,
       false,
       "url=http://h/update.xml&execute=client",
       ""},
      {"pieces joined with spaces, options anywhere",
       {"url=http://h/u.xml&title=My", "--console", "Game&execute=c"},
       true,
       false,
       false,
       "url=http://h/u.xml&title=My Game&execute=c",
       ""},
      {"a single dash is launch text", {"-x"}, false, false, false, "-x", ""},
      {"help and version", {"--version", "--help"}, false, true, true, "<default>", ""},
      {"unknown option", {"--verbose", "url=a", "--other"}, false, false, false, "url=a", "--verbose"},
      {"bare double dash is unknown", {"--"}, false, false, false, "<default>", "--"},
  };
  for (const auto& c : cases) {
    const CommandLine line = ParseCommandLine(c.arguments);
    EXPECT_FALSE(line.verify) << c.what;
    EXPECT_EQ(line.console, c.console) << c.what;
    EXPECT_EQ(line.help, c.help) << c.what;
    EXPECT_EQ(line.version, c.version) << c.what;
    if (c.launchText == "<default>") {
      // The default text ends in a number from the standard generator.
      const std::string prefix = std::string("execute=Tandora.exe&url=") + UPDATER_DEFAULT_MANIFEST_URL + "?";
      EXPECT_EQ(line.launchText.rfind(prefix, 0), 0u) << c.what << ": " << line.launchText;
    } else {
      EXPECT_EQ(line.launchText, c.launchText) << c.what;
    }
    EXPECT_EQ(line.unknownOption, c.unknownOption) << c.what;
  }
}

TEST(CommandLineTest, JoinedLaunchTextParsesLikeOneArgument) {
  LaunchOptions joined;
  ParseLaunchParameters(ParseCommandLine({"url=http://a/u.xml|http://b/u.xml", "&execute=client"}).launchText, &joined);
  EXPECT_EQ(joined.urls, (std::vector<std::string>{"http://a/u.xml", "http://b/u.xml"}));
  EXPECT_EQ(joined.execute, "client");
}

TEST(CommandLineTest, VerifyAsksForAFullCheckInEitherFrontEnd) {
  for (const auto& arguments :
       {std::vector<std::string>{"--verify", "url=a"}, std::vector<std::string>{"url=a", "--console", "--verify"}}) {
    const CommandLine line = ParseCommandLine(arguments);
    EXPECT_TRUE(line.verify);
    EXPECT_TRUE(line.unknownOption.empty());
    EXPECT_EQ(line.launchText, "url=a");
  }
  EXPECT_NE(UsageText().find("--verify"), std::string::npos);
}

}  // namespace

}  // namespace updater
