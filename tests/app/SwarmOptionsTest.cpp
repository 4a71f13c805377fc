// The swarm's settings: the settings file's grammar, the launch text's keys
// over it, refused values keeping what was there, and --settings.
#include "app/SwarmOptions.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "tests/support/FileContents.h"
#include "tests/support/TemporaryDirectory.h"

namespace updater {

namespace {

struct Expected {
  bool enabled;
  std::uint32_t upload;
  std::uint32_t share;
};

void ExpectSettings(const SwarmSettings& settings, const Expected& expected, const std::string& what) {
  EXPECT_EQ(settings.enabled, expected.enabled) << what;
  EXPECT_EQ(settings.uploadKiBPerSecond, expected.upload) << what;
  EXPECT_EQ(settings.shareSeconds, expected.share) << what;
}

// Each problem line must name the file and the line's number (and so tell the
// player which line to fix).
struct FileCase {
  const char* name;
  std::string text;
  Expected expected;
  std::vector<std::string> problems;  // the start of each line, in order
};

void PrintTo(const FileCase& row, std::ostream* out) { *out << row.name; }

class SwarmSettingsFileTest : public testing::TestWithParam<FileCase> {};

TEST_P(SwarmSettingsFileTest, ReadsEveryKeyAndRefusesWhatIsNotOne) {
  const FileCase& row = GetParam();
  SwarmSettings settings;
  std::vector<std::string> problems;
  ReadSwarmSettingsText(row.text, "updater.settings", &settings, &problems);
  ExpectSettings(settings, row.expected, row.name);
  ASSERT_EQ(problems.size(), row.problems.size()) << testing::PrintToString(problems);
  for (std::size_t i = 0; i < problems.size(); ++i) {
    EXPECT_EQ(problems[i].rfind(row.problems[i], 0), 0u) << problems[i];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Grammar, SwarmSettingsFileTest,
    testing::Values(
        FileCase{"EmptyGivesTheDocumentedDefaults", "", {true, 256, 60}, {}},
        FileCase{"EveryKey", "p2p=0\np2p-upload=2048\np2p-share=30\n", {false, 2048, 30}, {}},
        FileCase{"CommentsBlanksSpacesCrLfAndCase",
                 "# the café's machines\r\n\r\n  P2P-Upload = 0 \r\n\t# p2p=0\r\np2p-SHARE\t=\t0\r\n",
                 {true, 0, 0},
                 {}},
        FileCase{"LaterLineWins", "p2p-upload=100\np2p-upload=200", {true, 200, 60}, {}},
        FileCase{"LimitsAreTaken", "p2p-upload=2097151\np2p-share=86400\np2p=1\n", {true, 2097151, 86400}, {}},
        FileCase{"UnknownKeyIgnoredWithALine",
                 "p2p-upload=64\nbandwidth=9\n",
                 {true, 64, 60},
                 {"updater.settings:2: unknown key \"bandwidth\""}},
        FileCase{"BadValuesKeepWhatWasThere",
                 "p2p-upload=64\np2p-upload=fast\np2p-upload=-1\np2p-upload=2097152\np2p-upload=\np2p=yes\n"
                 "p2p-share=86401\np2p-share=1e3\np2p-share=99999999999\n",
                 {true, 64, 60},
                 {"updater.settings:2: p2p-upload=\"fast\" refused (KiB/s from 0 to 2097151; it stays 64)",
                  "updater.settings:3: p2p-upload=\"-1\"", "updater.settings:4: p2p-upload=\"2097152\"",
                  "updater.settings:5: p2p-upload=\"\"", "updater.settings:6: p2p=\"yes\" refused (0 or 1; it stays 1)",
                  "updater.settings:7: p2p-share=\"86401\"", "updater.settings:8: p2p-share=\"1e3\"",
                  "updater.settings:9: p2p-share=\"99999999999\""}},
        FileCase{"LineWithoutEqualsIgnored",
                 "p2p 0\np2p-share=5",
                 {true, 256, 5},
                 {"updater.settings:1: not a line key=value"}}),
    [](const testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

struct LaunchCase {
  const char* name;
  std::string launchText;
  Expected expected;  // over a file that set p2p=0, p2p-upload=64, p2p-share=10
  std::size_t problems;
};

TEST(SwarmLaunchKeysTest, TheLaunchTextWinsOverTheFile) {
  const LaunchCase rows[] = {
      {"no keys keep the file's", "url=http://h/u.xml&execute=c", {false, 64, 10}, 0},
      {"every key", "url=http://h/u.xml&p2p=1&p2p-upload=512&p2p-share=0", {true, 512, 0}, 0},
      {"keys in any case, spaces removed", "P2P-UPLOAD = 1 28&P2p=1", {true, 128, 10}, 0},
      {"a bad value keeps the file's", "p2p=on&p2p-upload=lots&p2p-share=7", {false, 64, 7}, 2},
      {"an empty value is refused", "p2p-share=&url=x", {false, 64, 10}, 1},
  };
  for (const LaunchCase& row : rows) {
    SwarmSettings settings{.enabled = false, .uploadKiBPerSecond = 64, .shareSeconds = 10};
    LaunchOptions options;
    ParseLaunchParameters(row.launchText, &options);
    std::vector<std::string> problems;
    ApplyLaunchSwarmKeys(options, &settings, &problems);
    ExpectSettings(settings, row.expected, row.name);
    EXPECT_EQ(problems.size(), row.problems) << row.name << ": " << testing::PrintToString(problems);
    for (const std::string& problem : problems) EXPECT_EQ(problem.rfind("launch text: ", 0), 0u) << problem;
    EXPECT_EQ(RunSettingsFrom(options, false, settings).swarm.uploadKiBPerSecond, row.expected.upload) << row.name;
  }
}

TEST(SwarmSettingsFileReadTest, MissingFileIsTheDefaultsAndSaysSoOnlyWhenNamed) {
  TemporaryDirectory directory;
  WriteFile(directory.path() / "updater.settings", "p2p=0\np2p-upload=32\n");
  std::vector<std::string> problems;
  ExpectSettings(ReadSwarmSettingsFile(directory.File("updater.settings"), false, &problems), {false, 32, 60},
                 "present");
  EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems);

  ExpectSettings(ReadSwarmSettingsFile(directory.File("none.settings"), false, &problems), {true, 256, 60},
                 "missing beside the program");
  EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems);
  ReadSwarmSettingsFile(directory.File("none.settings"), true, &problems);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("none.settings: no such file"), std::string::npos) << problems[0];

  // A directory where the file should be: the defaults, and a line.
  problems.clear();
  std::filesystem::create_directories(directory.path() / "dir.settings");
  ExpectSettings(ReadSwarmSettingsFile(directory.File("dir.settings"), false, &problems), {true, 256, 60},
                 "a directory");
  EXPECT_EQ(problems.size(), 1u);
}

TEST(SwarmSettingsFileReadTest, SettingsOptionTakesTheNextArgument) {
  const CommandLine line = ParseCommandLine({"--settings", "url=x.settings", "url=http://h/u.xml", "--console"});
  EXPECT_EQ(line.settingsFile, "url=x.settings");
  EXPECT_EQ(line.launchText, "url=http://h/u.xml");
  EXPECT_TRUE(line.console);
  EXPECT_TRUE(line.unknownOption.empty());
  EXPECT_TRUE(line.optionWithoutValue.empty());

  const CommandLine last = ParseCommandLine({"url=http://h/u.xml", "--settings"});
  EXPECT_EQ(last.optionWithoutValue, "--settings");
  EXPECT_TRUE(last.settingsFile.empty());
  EXPECT_NE(UsageText().find("--settings FILE"), std::string::npos);
  EXPECT_NE(UsageText().find("p2p-upload="), std::string::npos);
}

}  // namespace

}  // namespace updater
