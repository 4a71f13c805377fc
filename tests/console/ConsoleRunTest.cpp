// One console run against a scripted server, in this process: the run's
// outcome, what reaches the console and the log, the interrupt and the
// manifest's time limit.
#include "console/ConsoleRun.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "engine/Md5Digest.h"
#include "tests/support/FileContents.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TemporaryDirectory.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Response = ScriptedHttpServer::Response;

std::string DigestOf(const std::string& content) {
  Md5Digest digest;
  digest.Update(content.data(), content.size());
  return digest.FinalHex();
}

// Each test runs in a client directory of its own, made the current directory
// (the engine takes local paths from it), with a client program in it.
class ConsoleRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousDirectory = fs::current_path();
    fs::current_path(clientDirectory);
    WriteFile(clientDirectory / "client", "#!/bin/sh\n");
    options.execute = "client";
    options.error = "http://example.invalid/reinstall";
    options.urls = {server.Url("/update.xml")};
  }

  void TearDown() override { fs::current_path(previousDirectory); }

  // A manifest entry for `name` served at /files/<name>.
  static std::string Entry(const std::string& name, const std::string& content, const std::string& url) {
    return "<file name=\"" + name + "\" size=\"" + std::to_string(content.size()) + "\" md5=\"" +
           DigestOf(content) + "\" must=\"YES\"><url>" + url + "</url></file>";
  }

  void ServeManifest(const std::string& entries) {
    server.Script("/update.xml", Response::Ok("<manifest><filelist>" + entries + "</filelist></manifest>"));
  }

  RunOutcome RunOnce(ConsoleRun& run) {
    run.SetClientStarter([this](const std::string& program, const std::string& directory, std::string*) {
      startedProgram = program;
      startedIn = directory;
      return true;
    });
    run.SetTransferLimits(TransferLimits{2, 2});
    return run.Run();
  }

  TemporaryDirectory temporary{"console-run"};
  const fs::path& clientDirectory = temporary.path();
  fs::path previousDirectory;
  ScriptedHttpServer server;
  LaunchOptions options;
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

  ConsoleRun run(options, reporter, log, interrupted);
  const RunOutcome outcome = RunOnce(run);

  EXPECT_TRUE(outcome.manifestReceived);
  EXPECT_EQ(outcome.failedFiles, 0u);
  EXPECT_TRUE(outcome.clientStarted);
  EXPECT_EQ(ExitStatusFor(outcome), ExitStatus::Success);
  EXPECT_EQ(ReadFile(clientDirectory / "fresh.txt"), fresh);
  EXPECT_EQ(startedProgram, clientDirectory.string() + "/client");
  EXPECT_EQ(startedIn, clientDirectory.string());
  EXPECT_TRUE(server.RequestsFor("/files/current.txt").empty());
  EXPECT_NE(out.str().find("1 file to update"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("fresh.txt  0 KB  100% 完成下载"), std::string::npos) << out.str();
  EXPECT_TRUE(err.str().empty()) << err.str();
}

TEST_F(ConsoleRunTest, FailedFileStillHandsOffButEndsWithFailureAndLogsTheReason) {
  ServeManifest(Entry("gone.txt", "x", server.Url("/files/gone.txt")));
  server.Script("/files/gone.txt", Response::Status(404));

  ConsoleRun run(options, reporter, log, interrupted);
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
  options.execute = "no-such-client";

  ConsoleRun run(options, reporter, log, interrupted);
  const RunOutcome outcome = RunOnce(run);

  EXPECT_TRUE(outcome.clientMissing);
  EXPECT_TRUE(startedProgram.empty());
  EXPECT_EQ(ExitStatusFor(outcome), ExitStatus::ClientMissing);
  EXPECT_NE(err.str().find("no-such-client 不存在，需要重新下载安装\nhttp://example.invalid/reinstall\n"),
            std::string::npos)
      << err.str();
}

// A 200 that is no manifest (here a maintenance page) counts as no manifest:
// the page is logged and shown, and the run ends with failure.
TEST_F(ConsoleRunTest, AnAddressServingAPageInsteadOfAManifestEndsAsWithoutManifest) {
  server.Script("/update.xml", Response::Ok("<html><body>Down for maintenance</body></html>"));
  ConsoleRun run(options, reporter, log, interrupted);
  const RunOutcome outcome = RunOnce(run);
  EXPECT_FALSE(outcome.manifestReceived);
  EXPECT_EQ(ExitStatusFor(outcome), ExitStatus::Failure);
  const std::string refused = "Manifest " + server.Url("/update.xml") +
                              " refused: the body is not an XML document with a manifest element";
  EXPECT_NE(err.str().find(refused), std::string::npos) << err.str();
  EXPECT_NE(err.str().find("No update manifest could be fetched"), std::string::npos) << err.str();
  EXPECT_EQ(out.str().find("Every file is current"), std::string::npos) << out.str();
}

TEST_F(ConsoleRunTest, ManifestThatDoesNotComeInTimeHandsOffWithoutIt) {
  server.Script("/update.xml", [] {
    Response stalled;
    stalled.ending = ScriptedHttpServer::Ending::StallBeforeHead;
    return stalled;
  }());

  ConsoleRun run(options, reporter, log, interrupted);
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
  ConsoleRun run(options, reporter, log, interrupted);
  const RunOutcome outcome = RunOnce(run);
  interrupter.join();

  EXPECT_TRUE(outcome.interrupted);
  EXPECT_FALSE(outcome.clientStarted);
  EXPECT_TRUE(startedProgram.empty());
  EXPECT_EQ(ExitStatusFor(outcome), ExitStatus::Failure);
  // Six ran; the two still waiting never started.
  EXPECT_EQ(server.Requests().size(), 7u);
  const std::string partial = ReadFile(clientDirectory / "big.bin.dcw");
  ASSERT_GE(partial.size(), 32u);
  EXPECT_EQ(partial.substr(0, 32), DigestOf(big));
  EXPECT_FALSE(fs::exists(clientDirectory / "big.bin"));
  EXPECT_NE(out.str().find("big.bin  200 KB  25% 取消下载"), std::string::npos) << out.str();
}

TEST_F(ConsoleRunTest, NoAddressesDoesNothing) {
  options.urls.clear();
  ConsoleRun run(options, reporter, log, interrupted);
  const RunOutcome outcome = RunOnce(run);
  EXPECT_TRUE(outcome.noAddresses);
  EXPECT_EQ(ExitStatusFor(outcome), ExitStatus::Success);
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_TRUE(startedProgram.empty());
}

}  // namespace
