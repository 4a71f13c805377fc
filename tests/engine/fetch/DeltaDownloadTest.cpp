#include "engine/fetch/DeltaDownload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/fetch/BlockIndex.h"
#include "engine/fetch/DownloadTask.h"
#include "engine/fetch/PreparedDelta.h"
#include "engine/files/DeltaState.h"
#include "engine/task/TaskProgress.h"
#include "os/File.h"
#include "os/FileFaults.h"
#include "os/FileSystem.h"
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

// Every write of the assembly file in turn (the resume record, the copied
// and the fetched blocks, the record rewritten at the end) and every read of
// the old copy in turn (the plan's scan and the assembly's copies): its
// failure falls back with the file and the system's words, and the old copy
// stays.
TEST_F(DeltaDownloadTest, EveryFailedWriteOfTheAssemblyAndReadOfTheOldCopyIsToldWithTheSystemsReason) {
  const std::string newContent = WithBlocksChanged(oldContent, {3, 30});
  ServeRelease(server, newContent, EncodeBlockIndex(IndexOfBytes(newContent, kBlock)));
  const DeltaRequest request = RequestFor(newContent);
  const std::atomic<bool> cancel{false};
  const auto run = [&](ProgressRecorder& recorder) {
    TaskProgress progress;
    progress.SetListener(&recorder);
    DeltaDownload delta(request, progress, cancel);
    return delta.Run();
  };
  const struct {
    const char* name;
    FileCall call;
    std::string path;
    std::size_t moreThan;  // calls of a clean run at the least
    std::string told;      // in the line
  } cases[] = {
      // The record twice, and more than one block.
      {"write", FileCall::Write, target + ".dcw.delta", 3, "cannot write " + ShownPath(target + ".dcw.delta")},
      // The plan's scan and the copies.
      {"read", FileCall::Read, target, 1, "cannot read the local copy: cannot read " + ShownPath(target)},
  };
  for (const auto& c : cases) {
    FileFaults::StartRecording();
    ProgressRecorder clean;
    ASSERT_EQ(run(clean), End::Assembled);
    std::size_t calls = 0;
    for (const RecordedFileCall& call : FileFaults::Recorded()) calls += call.call == c.call && call.path == c.path;
    FileFaults::Reset();
    ASSERT_GT(calls, c.moreThan) << c.name;

    for (unsigned skip = 0; skip < calls; ++skip) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(skip + 1) + " of " + std::to_string(calls));
      WriteFile(target, oldContent);
      std::filesystem::remove(target + ".dcw.delta");
      ProgressRecorder recorder;
      FileFaults::FailNext(c.call, EIO, c.path, skip);
      EXPECT_EQ(run(recorder), End::FellBack);
      EXPECT_FALSE(FileFaults::Pending());
      FileFaults::Reset();
      ASSERT_EQ(recorder.logs.size(), 1u);
      EXPECT_NE(recorder.logs[0].find(c.told + ": " + std::strerror(EIO)), std::string::npos) << recorder.logs[0];
      EXPECT_EQ(ReadFile(target), oldContent);
    }
    WriteFile(target, oldContent);
    std::filesystem::remove(target + ".dcw.delta");
  }
}

// The fallback's one line, as the log has it.
std::string FallbackLine(const std::string& address, const std::string& why) {
  return "增量更新" + address + " 不可用（" + why + "），改为下载整个文件";
}

// The assembled file's digest is of the bytes as they were written (the
// fetched ranges from memory, the old copy's blocks from the copy buffer):
// a range that brings other bytes than the index describes is refused, and
// what is assembled otherwise is the new file. Small files digest on the
// assembling thread, large ones beside it.
TEST_F(DeltaDownloadTest, TheDigestOfTheBytesWrittenRefusesARangeWithOtherBytes) {
  for (const std::size_t blocks : {kBlocks, std::size_t{1200}}) {
    oldContent = RandomBytes(blocks * kBlock - 100, 31);
    WriteFile(target, oldContent);
    const std::string newContent = WithBlocksChanged(oldContent, {3, blocks - 5});
    const std::string indexBytes = EncodeBlockIndex(IndexOfBytes(newContent, kBlock));
    for (const bool corrupted : {true, false}) {
      std::string served = newContent;
      if (corrupted) served[(blocks - 5) * kBlock + 10] ^= 0x20;
      ScriptedHttpServer release;
      ServeRelease(release, served, indexBytes);
      ProgressRecorder recorder;
      TaskProgress progress;
      progress.SetListener(&recorder);
      const std::atomic<bool> cancel{false};
      DeltaRequest request = RequestFor(newContent);
      request.sources = {DeltaSource{release.Url("/game.pak.blocks"), release.Url("/game.pak")}};
      DeltaDownload delta(request, progress, cancel);
      const std::string row = std::to_string(blocks) + " blocks" + (corrupted ? ", corrupted" : "");
      if (corrupted) {
        EXPECT_EQ(delta.Run(), End::FellBack) << row;
        EXPECT_EQ(recorder.logs, (std::vector<std::string>{FallbackLine(
                                     release.Url("/game.pak.blocks"), "the assembled file does not match its digest")}))
            << row;
        EXPECT_FALSE(fs::exists(delta.assembledPath())) << row;
      } else {
        EXPECT_EQ(delta.Run(), End::Assembled) << row;
        EXPECT_TRUE(ReadFile(delta.assembledPath()) == newContent) << row;
        EXPECT_EQ(release.RequestsFor("/game.pak").size(), 2u) << row;
        FileSystem::RemoveFile(delta.assembledPath());
      }
      EXPECT_TRUE(ReadFile(target) == oldContent) << row;
    }
  }
}

// What the check prepared (engine/fetch/PreparedDelta.h): its index is used
// without asking for it again, a failure to fetch it included, and its plan
// while the old copy is the one it was made from, so the copy is read only
// for the three runs of blocks the assembly copies (around blocks 3 and 30);
// a copy changed since is planned anew (here the prepared plan is wrong on
// purpose, so using it would assemble another file).
struct PreparedCase {
  const char* name;
  bool indexFetched;  // false: the check's fetch of the index was answered 404
  bool sameCopy;      // the plan was made from the copy in place
  End end;
  std::size_t rangeRequests;
  bool readOnlyToCopy;  // the old copy's reads are the assembly's three copies
};

TEST_F(DeltaDownloadTest, APreparedIndexAndPlanAreUsedWhileTheCopyIsTheSame) {
  const PreparedCase cases[] = {
      {"ThePreparedIndexAndPlanAreUsed", true, true, End::Assembled, 2, true},
      {"ACopyChangedSinceIsPlannedAnew", true, false, End::Assembled, 2, false},
      {"APreparedFailureFallsBackWithItsReason", false, true, End::FellBack, 0, false},
  };
  for (const PreparedCase& c : cases) {
    const std::string newContent = WithBlocksChanged(oldContent, {3, 30});
    const BlockIndex index = IndexOfBytes(newContent, kBlock);
    const std::string indexBytes = EncodeBlockIndex(index);
    ScriptedHttpServer release;
    release.Script("/game.pak", Response::Ok(newContent));
    auto prepared = std::make_shared<PreparedDelta>();
    prepared->index.indexUrl = release.Url("/game.pak.blocks");
    if (c.indexFetched) {
      prepared->index.index = index;
      std::copy(indexBytes.end() - 16, indexBytes.end(), prepared->index.checksum.begin());
      prepared->index.rangesUrl = release.Url("/game.pak");
      prepared->index.fetchedBytes = indexBytes.size();
    } else {
      prepared->index.failure = "the block index answered status 404";
    }
    File old;
    ASSERT_EQ(old.Open(target, File::Access::Read), File::OpenResult::Opened);
    prepared->oldIdentity = old.identity();
    prepared->plan = PlanDelta(index, [&old](char* into, std::size_t room) -> std::int64_t {
      const Result<std::size_t> got = old.Read(into, room);
      return got ? static_cast<std::int64_t>(*got) : -1;
    });
    ASSERT_TRUE(prepared->plan.has_value());
    if (!c.sameCopy) {
      ++prepared->oldIdentity.changedNs;
      prepared->plan->sources.assign(index.blocks.size(), 0);
    }

    ProgressRecorder recorder;
    TaskProgress progress;
    progress.SetListener(&recorder);
    const std::atomic<bool> cancel{false};
    DeltaRequest request = RequestFor(newContent);
    request.sources = {DeltaSource{release.Url("/game.pak.blocks"), release.Url("/game.pak")}};
    request.prepared = prepared;
    DeltaDownload delta(request, progress, cancel);
    FileFaults::StartRecording();
    EXPECT_EQ(delta.Run(), c.end) << c.name;
    const std::vector<RecordedFileCall> calls = FileFaults::Recorded();
    FileFaults::Reset();
    const auto oldCopyReads = std::count(calls.begin(), calls.end(), RecordedFileCall{FileCall::Read, target});
    if (c.readOnlyToCopy) {
      EXPECT_EQ(oldCopyReads, 3) << c.name;
    } else if (c.end == End::Assembled) {
      EXPECT_GT(oldCopyReads, 3) << c.name;
    }
    EXPECT_TRUE(release.RequestsFor("/game.pak.blocks").empty()) << c.name << ": the index is not asked for again";
    EXPECT_EQ(release.RequestsFor("/game.pak").size(), c.rangeRequests) << c.name;
    if (c.end == End::Assembled) {
      EXPECT_TRUE(ReadFile(delta.assembledPath()) == newContent) << c.name;
      EXPECT_EQ(delta.fetchedBytes(), indexBytes.size() + c.rangeRequests * kBlock) << c.name;
      FileSystem::RemoveFile(delta.assembledPath());
    } else {
      EXPECT_EQ(recorder.logs, (std::vector<std::string>{FallbackLine(release.Url("/game.pak.blocks"),
                                                                      "the block index answered status 404")}))
          << c.name;
    }
  }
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
