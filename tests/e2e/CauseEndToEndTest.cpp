// The built updater against nginx: a transfer that fails names its cause in
// update.log, in the one form of docs/logging.md, as the player sees it on
// the console too.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/e2e/ReleaseFixture.h"

namespace updater {

namespace {

using namespace e2e;

class CauseEndToEndTest : public ReleaseFixture {
 protected:
  std::string UpdateLog() const { return fs::exists(client() / "update.log") ? ReadFile(client() / "update.log") : ""; }
};

// A redirection loop is named as one; the next address is tried.
TEST_F(CauseEndToEndTest, ARedirectionLoopIsNamedAsTheCause) {
  WriteFile(release() / "a.txt", "new a");
  WriteManifest(Entry("a.txt", DigestOf("new a"), 5, {nginx->Url("/loop/a.txt"), nginx->Url("/a.txt")}));
  const UpdaterRun run = RunUpdater(LaunchText());
  ASSERT_EQ(run.status, 0) << run.Describe();
  EXPECT_EQ(ReadFile(client() / "a.txt"), "new a");
  const std::string line = "下载文件" + nginx->Url("/loop/a.txt") + " 失败！原因：重定向次数过多。";
  EXPECT_NE(UpdateLog().find(line), std::string::npos) << UpdateLog();
  EXPECT_NE(run.err.find(line), std::string::npos) << run.Describe();
}

// A manifest that has not arrived after 10 s: the client starts without it,
// and the log says why.
TEST_F(CauseEndToEndTest, AManifestNotInTimeIsNamedInTheLog) {
  WriteFile(release() / "update.xml", ManifestText(Entry("a.txt", DigestOf("new a"), 5, {nginx->Url("/a.txt")})) +
                                          "<!--" + std::string(2'000'000, 'x') + "-->");
  const auto started = std::chrono::steady_clock::now();
  const UpdaterRun run = RunUpdater(LaunchText("/slow/update.xml"));
  EXPECT_EQ(run.status, 1) << run.Describe();
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  const std::string line = "下载更新清单失败！原因：10 秒内没有收到更新清单。";
  EXPECT_NE(UpdateLog().find(line), std::string::npos) << UpdateLog();
  EXPECT_NE(run.err.find(line), std::string::npos) << run.Describe();
  EXPECT_FALSE(fs::exists(client() / "a.txt"));
}

}  // namespace

}  // namespace updater
