#include "engine/fetch/DeltaDownload.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/fetch/BlockIndex.h"
#include "engine/fetch/DownloadTask.h"
#include "engine/files/DeltaState.h"
#include "engine/task/TaskProgress.h"
#include "os/FileFaults.h"
#include "os/ShownPath.h"
#include "tests/support/Digest.h"
#include "tests/support/FileContents.h"
#include "tests/support/ProgressRecorder.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TemporaryDirectory.h"

namespace updater {

namespace {

namespace fs = std::filesystem;
using Response = ScriptedHttpServer::Response;
using RangeMode = ScriptedHttpServer::RangeMode;
using End = DeltaDownload::End;

constexpr std::uint32_t kBlock = 4096;
constexpr std::size_t kBlocks = 40;

// `content` with blocks `numbers` overwritten by other bytes.
std::string WithBlocksChanged(std::string content, const std::vector<std::size_t>& numbers) {
  for (const std::size_t number : numbers) content.replace(number * kBlock, kBlock, RandomBytes(kBlock, 100 + number));
  return content;
}

// What was there before the delta ran: a record of which blocks an earlier run
// assembled, with those blocks in place.
struct EarlierRun {
  std::vector<std::size_t> doneBlocks;
  bool sameIndex = true;  // false: the record names another index
};

// One delta update of the old copy into the new file. The rows change the
// new file, the answers and what an earlier run left; each is checked
// against the outcome, the file assembled, the range requests made, the
// fallback's line and what stays on disk.
struct Case {
  const char* name;
  std::vector<std::size_t> changedBlocks;
  std::function<void(ScriptedHttpServer&, const std::string& newContent, const std::string& indexBytes)> serve;
  std::optional<EarlierRun> earlier;
  End end;
  std::size_t rangeRequests;  // to the plain new file
  std::string fallbackWhy;    // for FellBack
  bool stateKept = false;     // for FellBack: an assembly file was made and stays for the next run
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class DeltaDownloadTest : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    oldContent = RandomBytes(kBlocks * kBlock - 100, 7);  // the last block is short
    target = temporary.File("game.pak");
    WriteFile(target, oldContent);
  }

  DeltaRequest RequestFor(const std::string& newContent) const {
    DeltaRequest request;
    request.sources = {DeltaSource{server.Url("/game.pak.blocks"), server.Url("/game.pak")}};
    request.localPath = target;
    request.md5 = DigestOf(newContent);
    request.route = FetchRoute{TransferLimits{2, 2}};
    request.listedSize = newContent.size();
    return request;
  }

  // Leaves what an earlier run assembled: the blocks done in place, then the record.
  void LeaveEarlierRun(const EarlierRun& earlier, const std::string& newContent, const std::string& indexBytes) {
    DeltaState state;
    state.fileLength = newContent.size();
    std::copy(indexBytes.end() - 16, indexBytes.end(), state.indexChecksum.begin());
    if (!earlier.sameIndex) state.indexChecksum[0] ^= 0xFF;
    state.done.assign(IndexOfBytes(newContent, kBlock).blocks.size(), false);
    std::string assembly(newContent.size(), '\0');
    for (const std::size_t block : earlier.doneBlocks) {
      state.done[block] = true;
      assembly.replace(block * kBlock, kBlock, newContent.substr(block * kBlock, kBlock));
    }
    WriteFile(target + ".dcw.delta", assembly + EncodeDeltaState(state));
  }

  ScriptedHttpServer server;
  TemporaryDirectory temporary{"delta-download"};
  std::string oldContent;
  std::string target;
};

// Answers the index and the ranges as a release server does.
void ServeRelease(ScriptedHttpServer& server, const std::string& newContent, const std::string& indexBytes) {
  server.Script("/game.pak.blocks", Response::Ok(indexBytes));
  server.Script("/game.pak", Response::Ok(newContent));
}

TEST_P(DeltaDownloadTest, TurnsTheOldCopyIntoTheNewFileOrFallsBack) {
  const Case& c = GetParam();
  const std::string newContent = WithBlocksChanged(oldContent, c.changedBlocks);
  const std::string indexBytes = EncodeBlockIndex(IndexOfBytes(newContent, kBlock));
  c.serve(server, newContent, indexBytes);
  if (c.earlier) LeaveEarlierRun(*c.earlier, newContent, indexBytes);

  struct Lines final : TaskProgress::Listener {
    void Reported(const TaskReport&) override {}
    void Logged(Message text) override { lines.push_back(text.In(kDefaultLanguage)); }
    std::vector<std::string> lines;
  } log;
  TaskProgress progress;
  progress.SetListener(&log);
  progress.SetSize(newContent.size());
  const std::atomic<bool> cancel{false};
  const DeltaRequest request = RequestFor(newContent);
  DeltaDownload delta(request, progress, cancel);

  EXPECT_EQ(delta.Run(), c.end);
  EXPECT_EQ(server.RequestsFor("/game.pak").size(), c.rangeRequests);
  for (const auto& asked : server.RequestsFor("/game.pak")) EXPECT_TRUE(asked.HasHeader("Range"));
  EXPECT_EQ(ReadFile(target), oldContent) << "the target is never touched here";
  if (c.end == End::Assembled) {
    EXPECT_EQ(ReadFile(delta.assembledPath()), newContent);
    EXPECT_EQ(delta.rangesUrl(), server.Url("/game.pak"));
    EXPECT_EQ(delta.fileBytes(), newContent.size());
    EXPECT_EQ(delta.fetchedBytes(), indexBytes.size() + c.rangeRequests * kBlock);
    EXPECT_TRUE(log.lines.empty());
  } else {
    EXPECT_EQ(log.lines, (std::vector<std::string>{"增量更新" + server.Url("/game.pak.blocks") + " 不可用（" +
                                                   c.fallbackWhy + "），改为下载整个文件"}));
    EXPECT_EQ(fs::exists(target + ".dcw.delta"), c.stateKept);
    // As if no delta had been tried.
    EXPECT_EQ(progress.size(), newContent.size());
    EXPECT_EQ(progress.state(), DownloadState::Waiting);
  }
}

const Case kCases[] = {
    // Index and assemble.
    {"TwoChangedBlocksAreTheOnlyRangesFetched", {3, 30}, ServeRelease, std::nullopt, End::Assembled, 2, "", false},
    {"AnUnchangedCopyFetchesOnlyTheIndex", {}, ServeRelease, std::nullopt, End::Assembled, 0, "", false},
    // Resume.
    {"WhatAnEarlierRunAssembledIsNotFetchedAgain",
     {3, 30},
     ServeRelease,
     EarlierRun{{3}},
     End::Assembled,
     1,
     "",
     false},
    {"ARecordOfAnotherIndexIsNotTrusted", {3, 30}, ServeRelease, EarlierRun{{3}, false}, End::Assembled, 2, "", false},
    // Fallback to the whole file.
    {"NoIndex",
     {3},
     [](ScriptedHttpServer& server, const std::string&, const std::string&) {
       server.Script("/game.pak.blocks", Response::Status(404));
     },
     std::nullopt,
     End::FellBack,
     0,
     "the block index answered status 404",
     false},
    {"ADamagedIndex",
     {3},
     [](ScriptedHttpServer& server, const std::string& newContent, const std::string& indexBytes) {
       std::string damaged = indexBytes;
       damaged[60] ^= 0x01;
       ServeRelease(server, newContent, damaged);
     },
     std::nullopt,
     End::FellBack,
     0,
     "damaged block index: index checksum does not match",
     false},
    {"AnIndexOfAnotherFile",
     {3},
     [](ScriptedHttpServer& server, const std::string& newContent, const std::string&) {
       ServeRelease(server, newContent, EncodeBlockIndex(IndexOfBytes(newContent + "x", kBlock)));
     },
     std::nullopt,
     End::FellBack,
     0,
     "the block index describes another file",
     false},
    {"TooMuchOfTheFileDiffers",
     {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
      16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31},
     ServeRelease,
     std::nullopt,
     End::FellBack,
     0,
     "too much of the file differs",
     false},
    {"AServerThatIgnoresRanges",
     {3},
     [](ScriptedHttpServer& server, const std::string& newContent, const std::string& indexBytes) {
       server.Script("/game.pak.blocks", Response::Ok(indexBytes));
       Response whole = Response::Ok(newContent);
       whole.range = RangeMode::Ignore;
       server.Script("/game.pak", whole);
     },
     std::nullopt,
     End::FellBack,
     1,
     "the server answers a range request with the whole file",
     false},
    // A failed transfer keeps what was assembled, for the next run.
    {"AFailedRangeKeepsTheState",
     {3},
     [](ScriptedHttpServer& server, const std::string&, const std::string& indexBytes) {
       server.Script("/game.pak.blocks", Response::Ok(indexBytes));
       server.Script("/game.pak", Response::Status(500));
     },
     std::nullopt,
     End::FellBack,
     1,
     "range request answered with status 500",
     true},
};

INSTANTIATE_TEST_SUITE_P(Rows, DeltaDownloadTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A local failure of the assembly file falls back with the file and the
// system's words in the line; what was assembled stays for the next run.
TEST_F(DeltaDownloadTest, ALocalFailureOfTheAssemblyNamesTheFileAndTheSystemsReason) {
  const std::string newContent = WithBlocksChanged(oldContent, {3});
  const std::string indexBytes = EncodeBlockIndex(IndexOfBytes(newContent, kBlock));
  ServeRelease(server, newContent, indexBytes);
  ProgressRecorder recorder;
  TaskProgress progress;
  progress.SetListener(&recorder);
  const std::atomic<bool> cancel{false};
  const DeltaRequest request = RequestFor(newContent);
  DeltaDownload delta(request, progress, cancel);
  FileFaults::FailNext(FileCall::Write, ENOSPC, ".dcw.delta");
  EXPECT_EQ(delta.Run(), End::FellBack);
  FileFaults::Reset();
  // The system's words for a full disk differ between systems.
  ASSERT_EQ(recorder.logs.size(), 1u);
  const std::string& line = recorder.logs[0];
  EXPECT_TRUE(line.starts_with("增量更新" + server.Url("/game.pak.blocks") + " 不可用（cannot write " +
                               ShownPath(target + ".dcw.delta") + ": "))
      << line;
  EXPECT_TRUE(line.ends_with("），改为下载整个文件")) << line;
  EXPECT_EQ(ReadFile(target), oldContent);
}

// No local copy, or no digest to check the assembled file with: nothing is
// asked for.
TEST(DeltaDownloadNotTriedTest, WithoutALocalCopyOrADigestNothingIsFetched) {
  ScriptedHttpServer server;
  TemporaryDirectory temporary{"delta-untried"};
  TaskProgress progress;
  const std::atomic<bool> cancel{false};
  DeltaRequest request;
  request.sources = {DeltaSource{server.Url("/game.pak.blocks"), server.Url("/game.pak")}};
  request.localPath = temporary.File("missing.pak");
  request.md5 = DigestOf("new");
  EXPECT_EQ(DeltaDownload(request, progress, cancel).Run(), End::NotTried);
  WriteFile(temporary.path() / "old.pak", "old");
  request.localPath = temporary.File("old.pak");
  request.md5 = "not a digest";
  EXPECT_EQ(DeltaDownload(request, progress, cancel).Run(), End::NotTried);
  EXPECT_TRUE(server.Requests().empty());
}

// The download task falls back to the whole file when the delta cannot be
// had, and installs it.
TEST(DeltaDownloadFallbackTest, TheTaskFetchesTheWholeFileWhenTheDeltaFails) {
  ScriptedHttpServer server;
  TemporaryDirectory temporary{"delta-fallback"};
  const std::string oldContent = RandomBytes(8 * kBlock, 3);
  const std::string newContent = WithBlocksChanged(oldContent, {2});
  WriteFile(temporary.path() / "game.pak", oldContent);
  server.Script("/game.pak.blocks", Response::Status(404));
  server.Script("/game.pak", Response::Ok(newContent));

  DownloadOrder order;
  order.urls = {server.Url("/game.pak")};
  order.deltas = {DeltaSource{server.Url("/game.pak.blocks"), server.Url("/game.pak")}};
  order.localPath = temporary.File("game.pak");
  order.md5 = DigestOf(newContent);
  order.listedSize = newContent.size();
  DownloadTask task(order);
  task.SetTransferLimits(TransferLimits{2, 2});
  EXPECT_EQ(task.Run(), TaskOutcome::Succeeded);
  EXPECT_EQ(ReadFile(temporary.path() / "game.pak"), newContent);
  const auto asked = server.RequestsFor("/game.pak");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_FALSE(asked[0].HasHeader("Range")) << "the whole file, not a range";
  EXPECT_EQ(task.deltaFileBytes(), 0u);
  EXPECT_FALSE(fs::exists(temporary.path() / "game.pak.dcw.delta"));
}

}  // namespace

}  // namespace updater
