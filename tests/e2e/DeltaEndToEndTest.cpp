// Delta updates end to end: a release made by updater-manifest --blocks, served
// by nginx, and the built updater turning an old local copy into the new file
// with range requests, or falling back to the whole file.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/EndToEnd.h"

namespace updater {

namespace {

using namespace e2e;
using std::chrono::milliseconds;
using std::chrono::seconds;

const std::string kFallbackLine = "改为下载整个文件";
constexpr std::size_t kSlowRate = 64 * 1024;  // bytes per second under /slow/

// The new file: the old one with edits in several places (changed, inserted,
// deleted), sizes given in `edits` so that some ranges take longer than others.
std::string Edited(const std::string& old, const std::vector<std::size_t>& edits) {
  std::string edited;
  std::size_t from = 0;
  const std::size_t step = old.size() / (edits.size() + 1);
  for (std::size_t i = 0; i < edits.size(); ++i) {
    const std::size_t at = step * (i + 1);
    edited += old.substr(from, at - from);
    edited += NoiseBytes(edits[i], 1000 + static_cast<std::uint32_t>(i));
    // Every third edit inserts, every third deletes, the others replace.
    from = i % 3 == 0 ? at : i % 3 == 1 ? at + edits[i] + 777 : at + edits[i];
  }
  return edited + old.substr(from);
}

class DeltaEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kUpdaterProgram)) << kUpdaterProgram << " is not built";
    fs::create_directories(release());
    fs::create_directories(client());
    clientProgram = PlaceClientProgram(client());
    nginx = std::make_unique<Nginx>(release(), temporary.path() / "nginx", kSlowRate);
    ASSERT_TRUE(nginx->Start()) << nginx->ErrorText();
  }

  fs::path release() const { return temporary.path() / "release"; }
  fs::path client() const { return temporary.path() / "client"; }

  // Writes old into the client and new into the release, with its block index.
  // `options` go to the tool before --blocks.
  void MakeRelease(const std::string& oldContent, const std::string& newContent,
                   std::vector<std::string> options = {}) {
    WriteFile(client() / "game.pak", oldContent);
    WriteFile(release() / "game.pak", newContent);
    options.insert(options.end(), {"--blocks", release().string(), nginx->Url("")});
    auto maker = ChildProcess(kManifestMaker, options, temporary.path(), temporary.path() / "maker.out",
                              temporary.path() / "maker.err");
    ASSERT_EQ(maker.Wait(seconds(30)), 0) << ReadFile(temporary.path() / "maker.err");
    ASSERT_TRUE(fs::exists(release() / "game.pak.blocks"));
  }

  // A manifest for game.pak whose blocks element points where the test says,
  // the whole file at `wholePath`.
  // `sizeOffset` is added to the listed size.
  void WriteManifest(const std::string& name, const std::string& newContent, const std::string& indexPath,
                     const std::string& rangesPath, const std::string& wholePath = "/game.pak", long sizeOffset = 0) {
    WriteFile(release() / name, "<?xml version=\"1.0\"?><manifest><filelist><file name=\"game.pak\" path=\"\" size=\"" +
                                    std::to_string(static_cast<long>(newContent.size()) + sizeOffset) + "\" md5=\"" +
                                    DigestOf(newContent) + "\" must=\"YES\"><url>" + nginx->Url(wholePath) +
                                    "</url><blocks ranges=\"" + nginx->Url(rangesPath) + "\">" + nginx->Url(indexPath) +
                                    "</blocks></file></filelist></manifest>");
  }

  std::unique_ptr<ChildProcess> StartUpdater(const std::string& manifest) {
    return std::make_unique<ChildProcess>(
        kUpdaterProgram,
        std::vector<std::string>{"--console", "url=" + nginx->Url("/" + manifest) + "&execute=" + clientProgram},
        client(), temporary.path() / "updater.out", temporary.path() / "updater.err");
  }

  std::optional<int> RunUpdater(const std::string& manifest = "update.xml") {
    return StartUpdater(manifest)->Wait(seconds(60));
  }

  std::string Output() const {
    return "stdout:\n" + ReadOutput(temporary.path() / "updater.out") + "\nstderr:\n" +
           ReadOutput(temporary.path() / "updater.err") + "\nupdate.log:\n" + UpdateLog();
  }
  std::string UpdateLog() const {
    return fs::exists(client() / "update.log") ? ReadFile(client() / "update.log") : std::string();
  }

  static std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
  }

  TemporaryDirectory temporary{"updater-delta-e2e"};
  std::unique_ptr<Nginx> nginx;
  std::string clientProgram;
};

TEST_F(DeltaEndToEndTest, OnlyTheMissingRangesAreFetched) {
  const std::string oldContent = NoiseBytes(6 << 20, 1);
  const std::string newContent = Edited(oldContent, {10000, 5000, 20000});
  MakeRelease(oldContent, newContent);

  ASSERT_EQ(RunUpdater(), 0) << Output();
  EXPECT_EQ(ReadFile(client() / "game.pak"), newContent);
  EXPECT_FALSE(fs::exists(client() / "game.pak.dcw.delta"));
  EXPECT_EQ(Count(UpdateLog(), kFallbackLine), 0u) << Output();
  EXPECT_NE(ReadOutput(temporary.path() / "updater.out").find("game.pak：增量更新下载了 "), std::string::npos)
      << Output();

  std::uint64_t rangeBytes = 0;
  std::size_t indexRequests = 0;
  for (const NginxAccess& request : nginx->Accesses()) {
    if (request.path == "/game.pak.blocks") ++indexRequests;
    if (request.path != "/game.pak") continue;
    EXPECT_EQ(request.status, 206) << request.range;
    EXPECT_EQ(request.range.rfind("bytes=", 0), 0u) << "a whole-file request";
    rangeBytes += request.bytes;
  }
  EXPECT_EQ(indexRequests, 1u);
  // 35,000 bytes were edited; with 4 KiB blocks, at most two more blocks each.
  EXPECT_GE(rangeBytes, 35000u);
  EXPECT_LE(rangeBytes, 35000u + 3 * 2 * 4096u) << nginx->AccessLog();
}

// An operator whose players still run an updater that reads only the first
// index format writes that one; it updates by ranges as the current one does.
TEST_F(DeltaEndToEndTest, AnIndexOfTheFirstFormatStillGivesADelta) {
  for (const char* version : {"1", "2"}) {
    SCOPED_TRACE(std::string("--blocks-version ") + version);
    const std::string oldContent = NoiseBytes(6 << 20, 3);
    const std::string newContent = Edited(oldContent, {10000});
    MakeRelease(oldContent, newContent, {"--blocks-version", version});
    const std::string index = ReadFile(release() / "game.pak.blocks");
    ASSERT_GT(index.size(), 12u);
    EXPECT_EQ(index[8], version[0] - '0');  // the format's version, little-endian
    ASSERT_EQ(RunUpdater(), 0) << Output();
    EXPECT_EQ(ReadFile(client() / "game.pak"), newContent);
    EXPECT_EQ(Count(UpdateLog(), kFallbackLine), 0u) << Output();
  }
}

// From 32 MiB the old copy is planned in two halves on two threads; an edit
// lies across the middle, where the halves meet.
TEST_F(DeltaEndToEndTest, ALargeCopyPlannedInTwoHalvesFetchesOnlyTheMissingRanges) {
  const std::string oldContent = NoiseBytes(40 << 20, 2);
  const std::string newContent = Edited(oldContent, {30000, 20000, 10000});
  MakeRelease(oldContent, newContent);

  ASSERT_EQ(RunUpdater(), 0) << Output();
  EXPECT_EQ(ReadFile(client() / "game.pak"), newContent);
  EXPECT_EQ(Count(UpdateLog(), kFallbackLine), 0u) << Output();
  std::uint64_t rangeBytes = 0;
  for (const NginxAccess& request : nginx->Accesses()) {
    if (request.path == "/game.pak") rangeBytes += request.bytes;
  }
  // 60,000 bytes were edited; the index of 40 MiB has 8 KiB blocks.
  EXPECT_GE(rangeBytes, 60000u);
  EXPECT_LE(rangeBytes, 60000u + 3 * 2 * 8192u) << nginx->AccessLog();
}

TEST_F(DeltaEndToEndTest, PackedEntryTakesItsRangesFromThePlainFile) {
  const std::string oldContent = NoiseBytes(5 << 20, 2);
  const std::string newContent = Edited(oldContent, {3000});
  WriteFile(client() / "game.pak", oldContent);
  WriteFile(release() / "game.pak", newContent);
  auto maker = ChildProcess(kManifestMaker, {"--blocks", "--pack", "game.pak", release().string(), nginx->Url("")},
                            temporary.path(), temporary.path() / "maker.out", temporary.path() / "maker.err");
  ASSERT_EQ(maker.Wait(seconds(30)), 0) << ReadFile(temporary.path() / "maker.err");
  const std::string manifest = ReadFile(release() / "update.xml");
  EXPECT_NE(manifest.find("<blocks ranges=\"" + nginx->Url("/game.pak") + "\">" + nginx->Url("/game.pak.blocks") +
                          "</blocks>"),
            std::string::npos)
      << manifest;

  ASSERT_EQ(RunUpdater(), 0) << Output();
  EXPECT_EQ(ReadFile(client() / "game.pak"), newContent);
  for (const NginxAccess& request : nginx->Accesses()) {
    EXPECT_NE(request.path, "/game.pak.packed") << "the packed file was fetched";
    if (request.path == "/game.pak") {
      EXPECT_EQ(request.status, 206);
    }
  }
}

struct Fallback {
  const char* name;
  const char* indexPath;
  const char* rangesPath;
  bool damageIndex;
  const char* reason;   // in the one log line
  long sizeOffset = 0;  // added to the listed size
};

class DeltaFallbackTest : public DeltaEndToEndTest, public ::testing::WithParamInterface<Fallback> {};

TEST_P(DeltaFallbackTest, TheWholeFileIsFetchedWithOneLogLine) {
  const Fallback& fallback = GetParam();
  const std::string oldContent = NoiseBytes(5 << 20, 3);
  const std::string newContent = Edited(oldContent, {4000, 4000});
  MakeRelease(oldContent, newContent);
  if (fallback.damageIndex) {
    std::string index = ReadFile(release() / "game.pak.blocks");
    index[index.size() / 2] ^= 0x40;
    WriteFile(release() / "game.pak.blocks", index);
  }
  WriteManifest("fallback.xml", newContent, fallback.indexPath, fallback.rangesPath, "/game.pak", fallback.sizeOffset);

  ASSERT_EQ(RunUpdater("fallback.xml"), 0) << Output();
  EXPECT_EQ(ReadFile(client() / "game.pak"), newContent);
  EXPECT_EQ(Count(UpdateLog(), kFallbackLine), 1u) << Output();
  EXPECT_NE(UpdateLog().find(fallback.reason), std::string::npos) << Output();
  EXPECT_FALSE(fs::exists(client() / "game.pak.dcw.delta"));
  std::size_t whole = 0;
  for (const NginxAccess& request : nginx->Accesses()) {
    if (request.path == "/game.pak" && request.range == "-" && request.status == 200) ++whole;
  }
  EXPECT_EQ(whole, 1u) << nginx->AccessLog();
}

const Fallback kFallbacks[] = {
    {"ServerIgnoresRanges", "/game.pak.blocks", "/noranges/game.pak", false, "whole file"},
    {"DamagedIndex", "/game.pak.blocks", "/game.pak", true, "damaged block index"},
    {"NoIndex", "/missing.blocks", "/game.pak", false, "status 404"},
    // An index of the listed md5 but another length than the listed size.
    {"IndexOfAnotherLength", "/game.pak.blocks", "/game.pak", false, "the block index describes a file of", -1},
};

INSTANTIATE_TEST_SUITE_P(Faults, DeltaFallbackTest, ::testing::ValuesIn(kFallbacks),
                         [](const auto& info) { return std::string(info.param.name); });

// A delta that gives up leaves the task as a task that never tried one: the
// server below answers range requests with the whole file, so the delta gives
// up after it has shown its own figures, and the whole file follows from the
// same server. Without a length the listed size bounds that body; with one,
// the row shows the file's size from the fallback on and never "开始下载"
// (an answer whose length differs from the row's size).
struct GivingUp {
  const char* name;
  const char* directory;  // serves both the ranges and the whole file
};

void PrintTo(const GivingUp& c, std::ostream* out) { *out << c.name; }

class DeltaGivingUpTest : public DeltaEndToEndTest, public ::testing::WithParamInterface<GivingUp> {};

TEST_P(DeltaGivingUpTest, TheWholeFileFollowsAsForAnEntryWithoutBlocks) {
  const std::string directory = GetParam().directory;
  const std::string oldContent = NoiseBytes(5 << 20, 5);
  const std::string newContent = Edited(oldContent, {4000, 4000});
  MakeRelease(oldContent, newContent);
  WriteManifest("giving-up.xml", newContent, "/game.pak.blocks", directory + "game.pak", directory + "game.pak");

  ASSERT_EQ(RunUpdater("giving-up.xml"), 0) << Output();
  EXPECT_EQ(ReadFile(client() / "game.pak"), newContent);
  EXPECT_EQ(Count(UpdateLog(), kFallbackLine), 1u) << Output();
  EXPECT_NE(UpdateLog().find("whole file"), std::string::npos) << Output();
  EXPECT_FALSE(fs::exists(client() / "game.pak.dcw.delta"));

  // The console's lines of the row, one per state: the delta's (准备下载,
  // 发送请求, 正在下载 with the bytes it meant to fetch), then the whole
  // file's from its own 发送请求 on.
  std::vector<std::string> rows;
  std::istringstream out(ReadOutput(temporary.path() / "updater.out"));
  for (std::string line; std::getline(out, line);) {
    if (line.rfind("game.pak  ", 0) == 0) rows.push_back(line);
  }
  const std::string fileSize = "game.pak  " + std::to_string(newContent.size() / 1000) + " KB  ";
  std::size_t wholeFile = rows.size();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].find("发送请求") != std::string::npos) wholeFile = i;
  }
  ASSERT_LT(wholeFile, rows.size()) << Output();
  ASSERT_GE(wholeFile, 3u) << "the delta's own lines come first\n" << Output();
  for (std::size_t i = wholeFile; i < rows.size(); ++i) EXPECT_EQ(rows[i].rfind(fileSize, 0), 0u) << rows[i];
  for (const std::string& row : rows) EXPECT_EQ(row.find("开始下载"), std::string::npos) << row;
}

const GivingUp kGivingUp[] = {
    {"NoLength", "/chunked/"},
    {"WithLength", "/noranges/"},
};

INSTANTIATE_TEST_SUITE_P(Ranges, DeltaGivingUpTest, ::testing::ValuesIn(kGivingUp),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeltaEndToEndTest, KilledDeltaResumesWithoutFetchingAgainWhatItHad) {
  const std::string oldContent = NoiseBytes(8 << 20, 4);
  // Six edited regions: six ranges, fetched four at a time at kSlowRate each
  // through /slow/ (after a first second's worth), finishing a second apart.
  const std::string newContent = Edited(oldContent, {96 << 10, 160 << 10, 224 << 10, 288 << 10, 352 << 10, 416 << 10});
  MakeRelease(oldContent, newContent);
  WriteManifest("slow.xml", newContent, "/game.pak.blocks", "/slow/game.pak");
  WriteManifest("fast.xml", newContent, "/game.pak.blocks", "/game.pak");

  auto first = StartUpdater("slow.xml");
  auto completedSlow = [&] {
    std::set<std::string> ranges;
    for (const NginxAccess& request : nginx->Accesses()) {
      if (request.path == "/slow/game.pak" && request.CompleteRange()) ranges.insert(request.range);
    }
    return ranges;
  };
  ASSERT_TRUE(WaitUntil([&] { return !completedSlow().empty(); }, seconds(30))) << nginx->AccessLog();
  usleep(100'000);  // lets the record of those ranges be written
  first->Signal(SIGKILL);
  first->Wait(seconds(5));
  const std::set<std::string> before = completedSlow();
  ASSERT_LT(before.size(), 6u) << "all ranges completed before the kill";
  EXPECT_EQ(ReadFile(client() / "game.pak"), oldContent);
  EXPECT_TRUE(fs::exists(client() / "game.pak.dcw.delta"));

  ASSERT_EQ(RunUpdater("fast.xml"), 0) << Output();
  EXPECT_EQ(ReadFile(client() / "game.pak"), newContent);
  EXPECT_EQ(Count(UpdateLog(), kFallbackLine), 0u) << Output();
  std::set<std::string> again;
  for (const NginxAccess& request : nginx->Accesses()) {
    if (request.path != "/game.pak") continue;
    EXPECT_NE(request.range, "-") << "the whole file was fetched";
    if (before.count(request.range) != 0) again.insert(request.range);
  }
  EXPECT_TRUE(again.empty()) << "fetched again after the resume: " << again.size() << "\n" << nginx->AccessLog();
}

}  // namespace

}  // namespace updater
