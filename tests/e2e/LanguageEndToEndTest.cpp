// One console run in each language: every line the player reads is the
// catalogue's text of that language, and update.log is the same whatever the
// player's language.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/task/StatusText.h"
#include "engine/text/TextCatalogue.h"
#include "tests/e2e/ReleaseFixture.h"

namespace updater {

namespace {

using namespace e2e;

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// update.log without the time stamps, which differ from run to run.
std::string LogWithoutStamps(const std::string& log) {
  return std::regex_replace(log, std::regex(R"(^\[[^\]]*\] )", std::regex::multiline), "");
}

class LanguageEndToEndTest : public ReleaseFixture {
 protected:
  struct Run {
    UpdaterRun result;
    std::string log;
  };

  // A fresh client updated from a release of one file present and one that
  // the server does not have, in `tag`'s language.
  Run UpdateIn(const std::string& tag) {
    fs::remove(client() / "good.txt");
    fs::remove(client() / "update.log");
    fs::remove(client() / "started.txt");
    Run run;
    run.result = RunUpdater(LaunchText() + "&lang=" + tag);
    run.log = ReadFile(client() / "update.log");
    return run;
  }

  void MakeRelease() {
    const std::string good = "good file\n";
    WriteFile(release() / "good.txt", good);
    WriteManifest(Entry("good.txt", DigestOf(good), good.size(), {nginx->Url("/good.txt")}) +
                  Entry("gone.txt", DigestOf("gone"), 4, {nginx->Url("/gone.txt")}));
  }
};

TEST_F(LanguageEndToEndTest, EachLanguageShowsItsCatalogueAndTheLogStaysTheSame) {
  MakeRelease();
  const std::string missing = nginx->Url("/gone.txt");
  std::vector<std::string> logs;
  for (const Language language : {Language::ChineseSimplified, Language::English}) {
    SCOPED_TRACE(std::string(LanguageTag(language)));
    const Run run = UpdateIn(std::string(LanguageTag(language)));
    ASSERT_EQ(run.result.status, 1) << run.result.Describe();
    // The client is started as the updater ends; it may still be starting (wine).
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(client() / "started.txt"); }, std::chrono::seconds(10)))
        << run.result.Describe();

    // Standard output: the notes, and the rows "<name>  <n> KB  <p>% <state>".
    std::set<std::string> states;
    for (int state = 0; state <= static_cast<int>(DownloadState::Error); ++state) {
      states.insert(std::string(StatusText(static_cast<DownloadState>(state), language)));
    }
    std::vector<std::string> notes;
    for (const std::string& line : LinesOf(run.result.out)) {
      const std::regex row(R"(^(good|gone)\.txt  \d+ KB  \d+% (.+?)(  \d+ KB/S)?$)");
      std::smatch match;
      if (std::regex_match(line, match, row)) {
        EXPECT_EQ(states.count(match[2]), 1u) << line;
      } else {
        notes.push_back(line);
      }
    }
    EXPECT_EQ(notes, (std::vector<std::string>{Text(language, TextId::FilesToUpdate, {"2"}),
                                               Text(language, TextId::StartingClient)}))
        << run.result.Describe();

    // Standard error: the failed download, then the summary.
    EXPECT_EQ(LinesOf(run.result.err),
              (std::vector<std::string>{Text(language, TextId::DownloadFailedStatus, {missing, "404"}),
                                        Text(language, TextId::FileNotUpdated, {"1"})}))
        << run.result.Describe();
    logs.push_back(LogWithoutStamps(run.log));
  }
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0], logs[1]);
  EXPECT_EQ(logs[0], Text(kDefaultLanguage, TextId::DownloadFailedStatus, {missing, "404"}) + "\r\n");
}

}  // namespace

}  // namespace updater
