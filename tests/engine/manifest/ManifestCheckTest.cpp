// The manifest task's check of the listed files: the check cache, the order
// of the hand-over with several threads, entries that cannot be checked, and
// the disk space the fetches need.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/check/LocalCheck.h"
#include "engine/check/SpaceCheck.h"
#include "engine/digest/Md5Digest.h"
#include "engine/fetch/DownloadTask.h"
#include "engine/files/CheckCache.h"
#include "engine/manifest/ManifestTask.h"
#include "engine/text/DiskFullNote.h"
#include "os/ShownPath.h"
#include "tests/engine/manifest/ManifestCheckFixture.h"
#include "tests/support/Digest.h"
#include "tests/support/FileContents.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TemporaryDirectory.h"

namespace updater {

namespace {

namespace fs = std::filesystem;

// A cache record that lies about a file (a digest that is not the file's)
// shows when it is used: the current file is then fetched. Each row changes
// the file or the run in one way after the record was made; the record must
// then be passed over, the file digested, and found current.
struct CacheCase {
  const char* name;
  bool recordUsed;
  void (*change)(const fs::path& file);
  std::int64_t lookedAfterWrite = 2 * kSecond;
  bool fullCheck = false;
};

class ManifestCheckCacheTest : public ManifestCheckTest, public ::testing::WithParamInterface<CacheCase> {};

TEST_P(ManifestCheckCacheTest, ARecordIsUsedOnlyWhileTheFileIsUnchanged) {
  WriteFile(client_ / "data" / "a.pak", kOld);
  WriteCache("data/a.pak", DigestOf("what the cache wrongly remembers"), GetParam().lookedAfterWrite);
  // Times move in ticks of the kernel's clock: let one pass before the change.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  GetParam().change(client_ / "data" / "a.pak");
  const std::string now = ReadFile(client_ / "data" / "a.pak");
  const Calls calls =
      Check("<file path='data' name='a.pak' md5='" + DigestOf(now) + "' must='YES'/>", GetParam().fullCheck);
  EXPECT_EQ(calls, GetParam().recordUsed ? Calls{"task data/a.pak"} : Calls{});
  // Whatever happened, the cache now holds the truth about the file.
  const CheckCache cache = CheckCache::Load(PathText(CachePath()));
  ASSERT_EQ(cache.size(), 1u);
}

void Unchanged(const fs::path&) {}

void RewrittenWithItsTimesPutBack(const fs::path& file) {
  const std::uintmax_t size = fs::file_size(file);
  const fs::file_time_type written = fs::last_write_time(file);
  WriteFile(file, kNew);
  fs::last_write_time(file, written);
  // Size and modification time are as they were: only the status-change time tells.
  ASSERT_EQ(fs::file_size(file), size);
  ASSERT_EQ(fs::last_write_time(file), written);
}

void ReplacedByRename(const fs::path& file) {
  WriteFile(file.string() + ".new", kOld);
  fs::rename(file.string() + ".new", file);
}

void Grown(const fs::path& file) { WriteFile(file, kOld + "!"); }

void Touched(const fs::path& file) {
  fs::last_write_time(
      file, fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1'600'000'000))));
}

INSTANTIATE_TEST_SUITE_P(Changes, ManifestCheckCacheTest,
                         ::testing::Values(CacheCase{"Unchanged", true, Unchanged},
                                           CacheCase{"RewrittenWithItsTimesPutBack", false,
                                                     RewrittenWithItsTimesPutBack},
                                           CacheCase{"ReplacedByRename", false, ReplacedByRename},
                                           CacheCase{"Grown", false, Grown}, CacheCase{"Touched", false, Touched},
                                           CacheCase{"RecordedWithinASecondOfTheWrite", false, Unchanged, kSecond / 2},
                                           CacheCase{"FullCheck", false, Unchanged, 2 * kSecond, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ManifestCheckTest, ADamagedCacheIsIgnoredAndRebuilt) {
  WriteFile(client_ / "a.bin", kOld);
  WriteCache("a.bin", DigestOf("wrong"));
  std::string bytes = ReadFile(CachePath());
  bytes[bytes.size() / 2] ^= 1;
  WriteFile(CachePath(), bytes);
  EXPECT_EQ(Check(Entry("a.bin", DigestOf(kOld))), Calls{});
  EXPECT_EQ(CheckCache::Load(PathText(CachePath())).size(), 1u);
}

TEST_F(ManifestCheckTest, TheCacheListsOnlyTheManifestsRegularFiles) {
  WriteFile(client_ / "kept.bin", kOld);
  WriteFile(client_ / "unlisted.bin", kOld);
  fs::create_directory(client_ / "folder");
  CheckCache cache;
  cache.Record("unlisted.bin", IdentityOf(client_ / "unlisted.bin"), 0, DigestOf(kOld));
  cache.Record("gone.bin", FileIdentity{}, 0, DigestOf(kOld));
  cache.Finish();
  ASSERT_TRUE(cache.Save(PathText(CachePath())));
  Check(Entry("kept.bin", DigestOf(kOld)) + Entry("missing.bin", "x") + Entry("folder", "x") +
        "<file path='../out' name='x.bin'/>");
  const CheckCache written = CheckCache::Load(PathText(CachePath()));
  EXPECT_EQ(written.size(), 1u);
  EXPECT_TRUE(written.Contains("kept.bin"));
}

TEST_F(ManifestCheckTest, AnUnchangedInstallationLeavesTheCacheFileAlone) {
  WriteFile(client_ / "a.bin", kOld);
  WriteCache("a.bin", DigestOf(kOld));
  const FileIdentity before = IdentityOf(CachePath());
  EXPECT_EQ(Check(Entry("a.bin", DigestOf(kOld))), Calls{});
  EXPECT_EQ(IdentityOf(CachePath()), before);
}

TEST_F(ManifestCheckTest, ARecordOfAFileNoLongerListedIsDroppedThoughEveryListedFileIsReused) {
  WriteFile(client_ / "kept.bin", kOld);
  WriteFile(client_ / "dropped.bin", kOld);
  CheckCache cache;
  for (const char* key : {"kept.bin", "dropped.bin"}) {
    const FileIdentity identity = IdentityOf(client_ / key);
    cache.Record(key, identity, std::max(identity.modifiedNs, identity.changedNs) + 2 * kSecond, DigestOf(kOld));
  }
  cache.Finish();
  ASSERT_TRUE(cache.Save(PathText(CachePath())));
  EXPECT_EQ(Check(Entry("kept.bin", DigestOf(kOld))), Calls{});
  const CheckCache written = CheckCache::Load(PathText(CachePath()));
  EXPECT_EQ(written.size(), 1u);
  EXPECT_TRUE(written.Contains("kept.bin"));
}

TEST_F(ManifestCheckTest, TasksComeInManifestOrderWhateverThreadDigestsThem) {
  std::string entries;
  Calls expected;
  for (int i = 0; i < 300; ++i) {
    const std::string name = "f" + std::to_string(i) + ".bin";
    // Uneven sizes, so that digests end out of order.
    const std::string content(static_cast<std::size_t>((i * 7919) % 200000), static_cast<char>('a' + i % 26));
    WriteFile(client_ / name, content);
    const bool differs = i % 3 == 0;
    entries += Entry(name, differs ? DigestOf("other") : DigestOf(content));
    // Listed again alike: a path is handed over at most once, at its first
    // entry.
    if (i % 50 == 0) entries += Entry(name, differs ? DigestOf("other") : DigestOf(content));
    if (differs) expected.push_back("task " + name);
  }
  EXPECT_EQ(Check(entries, false, 4), expected);
  const std::vector<CheckFigures> progress = sink_->progress();
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().filesDone, 300u);
  EXPECT_EQ(progress.back().filesTotal, 300u);
  EXPECT_EQ(progress.back().bytesDone, progress.back().bytesTotal);
}

// A FIFO and a symbolic link, which Windows tests make neither of: linux/ManifestCheckOnLinuxTest.cpp.
TEST_F(ManifestCheckTest, AnEntryThatCannotBeCheckedFailsAloneAndTheOthersGoOn) {
  const std::string client = PathText(client_);
  fs::create_directories(client_ / "maps");
  WriteFile(client_ / "target.bin", kOld);
  WriteFile(client_ / "changed.bin", kOld);
  std::string entries = Entry("maps", "x");
  Calls expected = {"log 检查文件" + ShownPath(client + "/maps") + " 失败，这是一个目录！", "task maps"};
  entries += Entry("missing.bin", "x") + Entry("changed.bin", DigestOf(kNew)) + Entry("target.bin", DigestOf(kOld));
  expected.insert(expected.end(), {"task missing.bin", "task changed.bin"});
  EXPECT_EQ(Check(entries), expected);
  // The tasks of the entries that cannot be checked have no address: started,
  // they fail at once and leave what is there alone.
  EXPECT_TRUE(sink_->Task(0).order().urls.empty());
  EXPECT_EQ(sink_->Task(0).Run(), TaskOutcome::Failed);
  EXPECT_EQ(sink_->Task(0).progress().state(), DownloadState::Error);
  EXPECT_TRUE(fs::is_directory(client_ / "maps"));
  EXPECT_FALSE(sink_->Task(1).order().urls.empty());
}

// Disk space, on a file system of 1 MiB of its own.
class ManifestSpaceTest : public ManifestCheckTest {
 protected:
  static constexpr std::size_t kDiskBytes = 1u << 20;
  void SetUp() override {
    ManifestCheckTest::SetUp();
    SKIP_UNLESS_MOUNTED(disk_);
    UseClientDirectory(disk_.path());
  }
  void TearDown() override {
    fs::current_path(previous_);
    sink_.reset();
  }

  // A partial download file of `name` for `md5` holding `held` body bytes.
  void WritePartial(const std::string& name, const std::string& md5, std::size_t held) {
    WriteFile(client_ / (name + ".dcw"), md5 + std::string(held, 'p'));
  }

  SmallDisk disk_{kDiskBytes};
};

TEST_F(ManifestSpaceTest, NothingIsHandedOverWhenTheFetchesDoNotFit) {
  fs::create_directory(client_ / "maps");
  const Calls calls = Check(Entry("maps", "x") + Entry("big.bin", DigestOf("big"), 700'000) +
                            Entry("small.bin", DigestOf("small"), 100'000));
  // 800,000 bytes of downloads and the header removal's copy of 700,000.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], "log 检查文件" + PathText(client_) + "/maps 失败，这是一个目录！");
  const std::uint64_t available = std::stoull(calls[2].substr(calls[2].rfind(' ') + 1));
  EXPECT_GT(available, 900'000u);
  EXPECT_EQ(calls[1], "log " + SpaceShortageMessage(1'500'000, available).In(kDefaultLanguage));
  EXPECT_EQ(calls[2], "space 1500000 " + std::to_string(available));
  EXPECT_FALSE(fs::exists(client_ / "big.bin"));
}

TEST_F(ManifestSpaceTest, FetchesThatFitAreHandedOver) {
  EXPECT_EQ(Check(Entry("a.bin", DigestOf("a"), 300'000) + Entry("b.bin", DigestOf("b"), 300'000)),
            (Calls{"task a.bin", "task b.bin"}));
}

TEST_F(ManifestSpaceTest, WhatPartialDownloadsHoldIsNotCountedAgain) {
  const std::string a = DigestOf("a"), b = DigestOf("b");
  WritePartial("a.bin", a, 290'000);
  WritePartial("b.bin", b, 290'000);
  // About 460,000 bytes are left. Counted whole, the downloads would need
  // 900,000; as they are, 20,000 more and the copy of 300,000.
  EXPECT_EQ(Check(Entry("a.bin", a, 300'000) + Entry("b.bin", b, 300'000)), (Calls{"task a.bin", "task b.bin"}));
  // A partial download of another md5 holds nothing of use.
  const Calls other = Check(Entry("a.bin", DigestOf("a2"), 300'000) + Entry("b.bin", DigestOf("b2"), 300'000));
  ASSERT_EQ(other.size(), 2u);
  EXPECT_EQ(other[1].rfind("space 900000 ", 0), 0u) << other[1];
}

TEST(SpaceCheckTest, ADiskWithoutRoomIsNamedInTheMessage) {
  SmallDisk disk(4u << 20);
  SKIP_UNLESS_MOUNTED(disk);
  const std::string file = (disk.path() / "fill").string();
  EXPECT_EQ(WithDiskFullNote("下载文件x 失败！", file).In(kDefaultLanguage), "下载文件x 失败！");
  WriteFile(file, std::string(3584u << 10, 'f'));  // less than 1 MB left
  EXPECT_EQ(WithDiskFullNote("下载文件x 失败！", file).In(kDefaultLanguage),
            "下载文件x 失败！磁盘空间已满，请释放空间后重试。");
  EXPECT_EQ(WithDiskFullNote("m", (disk.path() / "missing" / "x").string(), true).In(kDefaultLanguage),
            "m磁盘空间已满，请释放空间后重试。");
}

}  // namespace

}  // namespace updater
