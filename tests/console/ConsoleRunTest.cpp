// One console run against a scripted server, in this process: the run's
// outcome, what reaches the console and the log, the interrupt and the
// manifest's time limit.
#include "console/ConsoleRun.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/Digest.h"
#include "tests/support/FileContents.h"
#include "tests/support/ManifestText.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/SystemExpectations.h"
#include "tests/support/TemporaryDirectory.h"

namespace updater {

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Response = ScriptedHttpServer::Response;

// Each test runs in a client directory of its own, made the current directory
// (the engine takes local paths from it), with a client program in it.
class ConsoleRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousDirectory = fs::current_path();
    fs::current_path(clientDirectory);
    WriteFile(clientDirectory / "client", "#!/bin/sh\n");
    client.execute = "client";
    client.error = "http://example.invalid/reinstall";
    settings.manifestUrls = {server.Url("/update.xml")};
    settings.transferLimits = TransferLimits{2, 2};
  }

  void TearDown() override { fs::current_path(previousDirectory); }

  // A manifest entry for `name` served at /files/<name>.
  static std::string Entry(const std::string& name, const std::string& content, const std::string& url) {
    return FileElement({.name = name, .size = content.size(), .md5 = DigestOf(content), .urls = {url}});
  }

  void ServeManifest(const std::string& entries) { server.Script("/update.xml", Response::Ok(ManifestText(entries))); }

  RunOutcome RunOnce(ConsoleRun& run) {
    run.SetClientStarter([this](const std::string& program, const std::string& directory, StartFailure*) {
      startedProgram = program;
      startedIn = directory;
      return Status();
    });
    return run.Run();
  }

  TemporaryDirectory temporary{"console-run"};
  const fs::path& clientDirectory = temporary.path();
  fs::path previousDirectory;
  ScriptedHttpServer server;
  RunSettings settings;
  ClientSettings client;
  std::ostringstream out;
  std::ostringstream err;
  ConsoleReporter reporter{out, err, /*terminal=*/false, 0};
  UpdateLog log{"update.log"};
  std::atomic<bool> interrupted{false};
  std::string startedProgram;
  std::string startedIn;
};

TEST_F(ConsoleRunTest, FetchesWhatDiffersThenStartsTheClient) {
  const std::string fresh = "new content\n";
  WriteFile(clientDirectory / "current.txt", "same\n");
  ServeManifest(Entry("fresh.txt", fresh, server.Url("/files/fresh.txt")) +
                Entry("current.txt", "same\n", server.Url("/files/current.txt")));
  server.Script("/files/fresh.txt", Response::Ok(fresh));

  ConsoleRun run(settings, client, reporter, log, interrupted);
  const RunOutcome outcome = RunOnce(run);

  EXPECT_TRUE(outcome.manifestReceived);
  EXPECT_EQ(outcome.failedFiles, 0u);
  EXPECT_TRUE(outcome.clientStarted);
  EXPECT_EQ(ExitStatusFor(outcome), ExitStatus::Success);
  EXPECT_EQ(ReadFile(clientDirectory / "fresh.txt"), fresh);
  EXPECT_EQ(fs::path(startedProgram), clientDirectory / "client");
  EXPECT_EQ(fs::path(startedIn), clientDirectory);
  EXPECT_TRUE(server.RequestsFor("/files/current.txt").empty());
  EXPECT_NE(out.str().find("1 个文件需要更新"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("fresh.txt  0 KB  100% 完成下载"), std::string::npos) << out.str();
  EXPECT_TRUE(err.str().empty()) << err.str();
}

TEST_F(ConsoleRunTest, FailedFileStillHandsOffButEndsWithFailureAndLogsTheReason) {
  ServeManifest(Entry("gone.txt", "x", server.Url("/files/gone.txt")));
  server.Script("/files/gone.txt", Response::Status(404));

  ConsoleRun run(settings, client, reporter, log, interrupted);
  const RunOutcome outcome = RunOnce(run);

  EXPECT_EQ(outcome.failedFiles, 1u);
  EXPECT_TRUE(outcome.clientStarted);
  EXPECT_EQ(ExitStatusFor(outcome), ExitStatus::Failure);
  const std::string expected = "下载文件" + server.Url("/files/gone.txt") + " 失败，返回状态404 ！";
  EXPECT_NE(err.str().find(expected), std::string::npos) << err.str();
  EXPECT_NE(ReadFile(clientDirectory / "update.log").find(expected), std::string::npos);
  EXPECT_NE(out.str().find("gone.txt  0 KB  0% 下载失败"), std::string::npos) << out.str();
}

TEST_F(ConsoleRunTest, MissingClientIsReportedWithTheErrorAddressAndNotStarted) {
  ServeManifest("");
  client.execute = "no-such-client";

  ConsoleRun run(settings, client, reporter, log, interrupted);
  const RunOutcome outcome = RunOnce(run);

  EXPECT_TRUE(outcome.clientMissing);
  EXPECT_TRUE(startedProgram.empty());
  EXPECT_EQ(ExitStatusFor(outcome), ExitStatus::ClientUnavailable);
  EXPECT_NE(err.str().find("no-such-client 不存在，需要重新下载安装\nhttp://example.invalid/reinstall\n"),
            std::string::npos)
      << err.str();
}

// The client program is there but cannot be started (it has no execute bit;
// on Windows, which has none, a script is no program it runs): the real start
// is made, the reason goes to the error stream and the log, the error address
// follows, and the status is the missing client's.
TEST_F(ConsoleRunTest, ClientThatCannotStartIsReportedWithExitStatusThree) {
  ServeManifest("");
  ConsoleRun run(settings, client, reporter, log, interrupted);
  const RunOutcome outcome = run.Run();

  EXPECT_FALSE(outcome.clientStarted);
  EXPECT_TRUE(outcome.clientStartFailed);
  EXPECT_EQ(ExitStatusFor(outcome), ExitStatus::ClientUnavailable);
  const std::string message = "client 无法启动：" + UnstartableClientReason() + "，需要重新下载安装";
  EXPECT_NE(err.str().find(message + "\n"), std::string::npos) << err.str();
  EXPECT_NE(err.str().find("http://example.invalid/reinstall\n"), std::string::npos) << err.str();
  EXPECT_NE(ReadFile(clientDirectory / "update.log").find(message), std::string::npos);
}

// Names and addresses come from the server: on the console and in the log
// their control characters are spelled out, so every report is one line. A
// name with control characters is refused (its line names it spelled out);
// an address with them is still tried.
TEST_F(ConsoleRunTest, ControlCharactersFromTheManifestStayOnOneLine) {
  ServeManifest("<file name=\"a&#27;[2J&#10;b&#155;.txt\" size=\"1\" md5=\"" + DigestOf("x") + "\" must=\"YES\"><url>" +
                server.Url("/files/a") + "</url></file>" + "<file name=\"c.txt\" size=\"1\" md5=\"" + DigestOf("x") +
                "\" must=\"YES\"><url>" + server.Url("/files/c") + "?&#13;&#10;[forged]&#27;[31m</url></file>");
  server.Script("/files/c", Response::Status(404));

  ConsoleRun run(settings, client, reporter, log, interrupted);
  const RunOutcome outcome = RunOnce(run);
  EXPECT_EQ(outcome.failedFiles, 1u);

  for (const std::string& text : {out.str(), err.str()}) {
    EXPECT_EQ(text.find_first_of("\x1b\r"), std::string::npos) << text;
    EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos) << text;
  }
  EXPECT_NE(err.str().find("a\\x1b[2J\\nb\\u009b.txt"), std::string::npos) << err.str();
  EXPECT_NE(out.str().find("c.txt  0 KB  0% 下载失败\n"), std::string::npos) << out.str();
  EXPECT_NE(err.str().find("?\\r\\n[forged]\\x1b[31m"), std::string::npos) << err.str();
  // Every physical line of the log is one stamped report.
  const std::string logged = ReadFile(clientDirectory / "update.log");
  std::istringstream lines(logged);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    EXPECT_EQ(line.rfind("[", 0), 0u) << line;
    EXPECT_EQ(line.find_first_of("\x1b\r"), line.size() - 1) << line;  // only the CR of CR LF
  }
  EXPECT_GE(count, 2);
  EXPECT_NE(logged.find("a\\x1b[2J\\nb\\u009b.txt"), std::string::npos) << logged;
  EXPECT_NE(logged.find("[forged]\\x1b[31m"), std::string::npos) << logged;
}

// A 200 that is no manifest (here a maintenance page) counts as no manifest:
// the page is logged and shown, and the run ends with failure.
TEST_F(ConsoleRunTest, AnAddressServingAPageInsteadOfAManifestEndsAsWithoutManifest) {
  server.Script("/update.xml", Response::Ok("<html><body>Down for maintenance</body></html>"));
  ConsoleRun run(settings, client, reporter, log, interrupted);
  const RunOutcome outcome = RunOnce(run);
  EXPECT_FALSE(outcome.manifestReceived);
  EXPECT_EQ(ExitStatusFor(outcome), ExitStatus::Failure);
  const std::string refused = "更新清单" + server.Url("/update.xml") + " 被拒绝：内容不是含有manifest元素的XML文档";
  EXPECT_NE(err.str().find(refused), std::string::npos) << err.str();
  EXPECT_NE(err.str().find("无法从给定的地址下载更新清单"), std::string::npos) << err.str();
  EXPECT_EQ(out.str().find("所有文件都是最新的"), std::string::npos) << out.str();
}

TEST_F(ConsoleRunTest, ManifestThatDoesNotComeInTimeHandsOffWithoutIt) {
  server.Script("/update.xml", [] {
    Response stalled;
    stalled.ending = ScriptedHttpServer::Ending::StallBeforeHead;
    return stalled;
  }());

  ConsoleRun run(settings, client, reporter, log, interrupted);
  run.SetManifestLimit(milliseconds(300));
  const RunOutcome outcome = RunOnce(run);

  EXPECT_FALSE(outcome.manifestReceived);
  EXPECT_TRUE(outcome.clientStarted);
  EXPECT_EQ(ExitStatusFor(outcome), ExitStatus::Failure);
}

TEST_F(ConsoleRunTest, InterruptCancelsTheRunningDownloadKeepsItsPartAndSkipsTheHandOff) {
  const std::string big(200'000, 'b');
  std::string entries = Entry("big.bin", big, server.Url("/files/big.bin"));
  for (int i = 0; i < 7; ++i) entries += Entry("w" + std::to_string(i), "w", server.Url("/files/w"));
  ServeManifest(entries);
  Response stalled = Response::Ok(big);
  stalled.ending = ScriptedHttpServer::Ending::Stall;
  stalled.endAfterBytes = 50'000;
  server.Script("/files/big.bin", stalled);
  server.Script("/files/w", stalled);  // never ends on its own either

  std::thread interrupter([this] {
    // The manifest, then six downloads under way.
    server.WaitForRequests(7, std::chrono::seconds(5));
    std::this_thread::sleep_for(milliseconds(200));
    interrupted = true;
  });
  ConsoleRun run(settings, client, reporter, log, interrupted);
  const RunOutcome outcome = RunOnce(run);
  interrupter.join();

  EXPECT_TRUE(outcome.interrupted);
  EXPECT_FALSE(outcome.clientStarted);
  EXPECT_TRUE(startedProgram.empty());
  EXPECT_EQ(ExitStatusFor(outcome), ExitStatus::Failure);
  // Six ran; the two still waiting never started.
  EXPECT_EQ(server.Requests().size(), 7u);
  const std::string partial = ReadFile(clientDirectory / "big.bin.dcw");
  EXPECT_EQ(partial, big.substr(0, partial.size()));
  EXPECT_EQ(ReadFile(clientDirectory / "big.bin.dcw.md5"), DigestOf(big));
  EXPECT_FALSE(fs::exists(clientDirectory / "big.bin"));
  EXPECT_NE(out.str().find("big.bin  200 KB  25% 取消下载"), std::string::npos) << out.str();
}

TEST_F(ConsoleRunTest, NoAddressesDoesNothing) {
  settings.manifestUrls.clear();
  ConsoleRun run(settings, client, reporter, log, interrupted);
  const RunOutcome outcome = RunOnce(run);
  EXPECT_TRUE(outcome.noAddresses);
  EXPECT_EQ(ExitStatusFor(outcome), ExitStatus::Success);
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_TRUE(startedProgram.empty());
}

}  // namespace

}  // namespace updater
