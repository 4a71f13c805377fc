// The check's preparation of a delta update: for a large file it digests and
// that is likely to be fetched, the block index is fetched before the digest
// and the plan made from the same read of the file, then handed to the task,
// which assembles the new file without asking for the index or reading the
// old copy for a plan again.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/fetch/BlockIndex.h"
#include "engine/fetch/DownloadTask.h"
#include "engine/fetch/PreparedDelta.h"
#include "tests/engine/manifest/ManifestCheckFixture.h"
#include "tests/support/Digest.h"
#include "tests/support/FileContents.h"
#include "tests/support/ScriptedHttpServer.h"

namespace updater {

namespace {

using Response = ScriptedHttpServer::Response;

constexpr std::uint32_t kBlock = 64u << 10;
constexpr std::size_t kLarge = 5u << 20;  // larger than the check prepares a delta for
constexpr std::size_t kSmall = 1u << 20;
constexpr std::size_t kCurrent = SIZE_MAX;  // `grown`: the file is the new version already

// The old copy with one block changed, and `grown` bytes appended.
std::string NewVersionOf(const std::string& old, std::size_t grown) {
  if (grown == kCurrent) return old;
  std::string changed = old + RandomBytes(grown, 43);
  for (std::size_t i = 0; i < 100; ++i) changed[3 * kBlock + i] ^= 0x5A;
  return changed;
}

struct PreparationCase {
  const char* name;
  std::size_t oldBytes;
  std::size_t grown;  // the new version: the old copy with a block changed and this many bytes appended
  bool staleRecord;   // the check cache has a record of the file that no longer holds
  bool indexServed;   // false: the index is answered 404
  bool prepared;      // the index is asked for before the digest and handed over
  bool fetched;       // the file is not current: a task is made
};

void PrintTo(const PreparationCase& c, std::ostream* os) { *os << c.name; }

class ManifestDeltaPreparationTest : public ManifestCheckTest, public ::testing::WithParamInterface<PreparationCase> {};

TEST_P(ManifestDeltaPreparationTest, TheCheckPreparesTheDeltaOfAFileItReadsAnyway) {
  const PreparationCase& c = GetParam();
  const std::string oldCopy = RandomBytes(c.oldBytes, 41);
  const std::string newFile = NewVersionOf(oldCopy, c.grown);
  WriteFile(client_ / "game.pak", oldCopy);
  if (c.staleRecord) {
    WriteCache("game.pak", DigestOf(oldCopy));
    // The file rewritten as it was, a tick of the clock later: the record no longer holds.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    WriteFile(client_ / "game.pak", oldCopy);
  }
  const std::string indexBytes = EncodeBlockIndex(IndexOfBytes(newFile, kBlock));
  server_.Script("/game.pak.blocks", c.indexServed ? Response::Ok(indexBytes) : Response::Status(404));
  server_.Script("/game.pak", Response::Ok(newFile));
  const std::string entry = "<file name='game.pak' size='" + std::to_string(newFile.size()) + "' md5='" +
                            DigestOf(newFile) + "' must='YES'><url>" + server_.Url("/game.pak") +
                            "</url><blocks ranges='" + server_.Url("/game.pak") + "'>" +
                            server_.Url("/game.pak.blocks") + "</blocks></file>";

  EXPECT_EQ(Check(entry), c.fetched ? Calls{"task game.pak"} : Calls{});
  EXPECT_EQ(server_.RequestsFor("/game.pak.blocks").size(), c.prepared ? 1u : 0u);
  if (!c.fetched) return;
  DownloadTask& task = sink_->Task(0);
  const auto& prepared = task.order().preparedDelta;
  ASSERT_EQ(prepared != nullptr, c.prepared);
  if (prepared) {
    EXPECT_EQ(prepared->index.index.has_value(), c.indexServed);
    EXPECT_EQ(prepared->plan.has_value(), c.indexServed);
    EXPECT_EQ(prepared->oldIdentity, c.indexServed ? IdentityOf(client_ / "game.pak") : FileIdentity{});
  }

  // The task assembles the new file: the index is asked for once in the run.
  task.SetTransferLimits(TransferLimits{2, 2});
  EXPECT_EQ(task.Run(), TaskOutcome::Succeeded);
  EXPECT_TRUE(ReadFile(client_ / "game.pak") == newFile);
  EXPECT_EQ(server_.RequestsFor("/game.pak.blocks").size(), 1u);
  const auto fileRequests = server_.RequestsFor("/game.pak");
  ASSERT_FALSE(fileRequests.empty());
  EXPECT_EQ(fileRequests[0].HasHeader("Range"), c.indexServed) << "ranges, or the whole file after the fallback";
}

// Several such files: their indexes are fetched side by side, each file's
// plan goes to its own task.
TEST_F(ManifestCheckTest, EachLargeFileItReadsGetsItsOwnIndexAndPlan) {
  std::string entries;
  std::vector<std::string> newFiles;
  for (std::uint32_t k = 0; k < 3; ++k) {
    const std::string name = "game" + std::to_string(k) + ".pak";
    const std::string oldCopy = RandomBytes(kLarge, 50 + k);
    newFiles.push_back(NewVersionOf(oldCopy, 1000 + k));
    WriteFile(client_ / name, oldCopy);
    server_.Script("/" + name + ".blocks", Response::Ok(EncodeBlockIndex(IndexOfBytes(newFiles[k], kBlock))));
    entries += "<file name='" + name + "' size='" + std::to_string(newFiles[k].size()) + "' md5='" +
               DigestOf(newFiles[k]) + "' must='YES'><url>" + server_.Url("/" + name) + "</url><blocks ranges='" +
               server_.Url("/" + name) + "'>" + server_.Url("/" + name + ".blocks") + "</blocks></file>";
  }
  EXPECT_EQ(Check(entries), (Calls{"task game0.pak", "task game1.pak", "task game2.pak"}));
  for (std::uint32_t k = 0; k < 3; ++k) {
    const std::string name = "game" + std::to_string(k) + ".pak";
    EXPECT_EQ(server_.RequestsFor("/" + name + ".blocks").size(), 1u) << name;
    const auto& prepared = sink_->Task(k).order().preparedDelta;
    ASSERT_NE(prepared, nullptr) << name;
    ASSERT_TRUE(prepared->index.index.has_value()) << name;
    EXPECT_EQ(prepared->index.index->fileLength, newFiles[k].size()) << name;
    ASSERT_TRUE(prepared->plan.has_value()) << name;
    EXPECT_EQ(prepared->oldIdentity, IdentityOf(client_ / name)) << name;
  }
}

const PreparationCase kPreparations[] = {
    {"ASizeOtherThanTheListedOne", kLarge, 3000, false, true, true, true},
    {"AStaleRecordOfAFileOfTheListedSize", kLarge, 0, true, true, true, true},
    // The index is not fetched on a guess for a file that is likely current.
    {"NoRecordAndTheListedSize", kLarge, 0, false, true, false, true},
    // Its index was fetched, but the digest finds it current: nothing is fetched.
    {"ACurrentFileWithAStaleRecord", kLarge, kCurrent, true, true, true, false},
    {"ASmallFile", kSmall, 3000, false, true, false, true},
    // The check's failure to fetch the index is the fallback's reason: not asked again.
    {"TheIndexCannotBeFetched", kLarge, 3000, false, false, true, true},
};

INSTANTIATE_TEST_SUITE_P(Files, ManifestDeltaPreparationTest, ::testing::ValuesIn(kPreparations),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace updater
