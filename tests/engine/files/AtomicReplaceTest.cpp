// Every place where a file of the updater takes the place of another goes
// through os/TemporaryFile: whichever step fails (a write, a sync, the
// rename), the old file survives whole and no temporary is left; and a
// replace that succeeds syncs the directory after the rename, so a power loss
// cannot bring the old file back.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/files/CheckCache.h"
#include "engine/files/PartialDownload.h"
#include "engine/install/PackedFile.h"
#include "engine/manifest/ReleaseGuard.h"
#include "os/Clock.h"
#include "os/FileFaults.h"
#include "os/FileSystem.h"
#include "os/TemporaryFile.h"
#include "tests/support/FileContents.h"
#include "tests/support/TemporaryDirectory.h"

namespace updater {

namespace {

namespace fs = std::filesystem;

const std::string kMd5 = "0123456789abcdef0123456789abcdef";

CheckCache CacheWith(const std::string& key) {
  CheckCache cache;
  FileIdentity identity;
  identity.device = 1;
  identity.inode = 2;
  identity.size = 3;
  cache.Record(key, identity, 4, kMd5);
  return cache;
}

// One former "temporary, then rename" site, as the engine uses it. `Prepare`
// lays out the old file (and the site's input) in `directory`; `Replace`
// runs the site and says whether it succeeded.
struct ReplaceSite {
  const char* name;
  const char* target;  // relative to the directory
  std::string oldContent;
  std::string newContent;
  std::function<void(const TemporaryDirectory& directory)> prepare;
  std::function<bool(const TemporaryDirectory& directory)> replace;
  bool writes = true;  // whether the site itself writes the new content
};

void PrintTo(const ReplaceSite& site, std::ostream* out) { *out << site.name; }

std::vector<ReplaceSite> Sites() {
  return {
      {"StateFile", "update.release", "1\n", "2\n",
       [](const TemporaryDirectory& d) { WriteFile(d.path() / "update.release", "1\n"); },
       [](const TemporaryDirectory& d) {
         return !ReleaseGuard(PathText(d.path()), Clock::System()).Accept("2").has_value();
       }},
      {"CheckCache", "update.checkcache", CacheWith("old.bin").Serialize(), CacheWith("new.bin").Serialize(),
       [](const TemporaryDirectory& d) { WriteFile(d.path() / "update.checkcache", CacheWith("old.bin").Serialize()); },
       [](const TemporaryDirectory& d) { return CacheWith("new.bin").Save(d.File("update.checkcache")).ok(); }},
      {"PackedFile", "game.dat", "old packed target", "new packed target",
       [](const TemporaryDirectory& d) {
         WriteFile(d.path() / "game.dat", "old packed target");
         WriteFile(d.path() / "source", "new packed target");
         ASSERT_TRUE(PackFile(d.File("source"), d.File("game.dat.dcw")));
       },
       [](const TemporaryDirectory& d) { return UnpackFile(d.File("game.dat.dcw"), d.File("game.dat")); }},
      {"PlainInstall", "game.exe", "old program", "new program",
       [](const TemporaryDirectory& d) {
         WriteFile(d.path() / "game.exe", "old program");
         WriteFile(d.path() / "game.exe.dcw", "new program");
       },
       [](const TemporaryDirectory& d) {
         return FileSystem::InstallFile(d.File("game.exe.dcw"), d.File("game.exe"), std::nullopt).ok();
       },
       /*writes=*/false},
      // The header removal leaves its directory sync to the install that
      // follows it in the same directory, so the two are one site here.
      {"HeaderRemovalThenInstall", "map.pak", "old map", "body",
       [](const TemporaryDirectory& d) {
         WriteFile(d.path() / "map.pak", "old map");
         WriteFile(d.path() / "map.pak.dcw", PartialHeaderFor(kMd5) + "body");
       },
       [](const TemporaryDirectory& d) {
         File partial = OpenPartialFile(d.File("map.pak.dcw"), false).file;
         HeaderlessCopy copy(d.File("map.pak.dcw"));
         const bool removed = partial.IsOpen() && copy.Make(partial) && copy.Commit();
         partial.Close();
         return removed && FileSystem::InstallFile(d.File("map.pak.dcw"), d.File("map.pak"), std::nullopt);
       }},
  };
}

bool IsTemporaryName(const std::string& name) {
  for (const char* marker : {".tmp-", ".unpack-", ".pack-", ".body-"}) {
    if (name.find(marker) != std::string::npos) return true;
  }
  return false;
}

std::vector<std::string> TemporariesIn(const fs::path& directory) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(directory)) {
    if (IsTemporaryName(entry.path().filename().string())) found.push_back(entry.path().filename().string());
  }
  return found;
}

class AtomicReplaceTest : public testing::Test {
 protected:
  ~AtomicReplaceTest() override { FileFaults::Reset(); }

  TemporaryDirectory directory_{"atomic-replace"};
};

struct FailureCase {
  ReplaceSite site;
  FileCall failing;
  const char* point;
};

class FailurePointTest : public AtomicReplaceTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(FailurePointTest, TheOldFileSurvivesWholeAndNoTemporaryIsLeft) {
  const FailureCase& c = GetParam();
  c.site.prepare(directory_);
  ASSERT_EQ(ReadFile(directory_.path() / c.site.target), c.site.oldContent);

  FileFaults::FailNext(c.failing);
  EXPECT_FALSE(c.site.replace(directory_));
  FileFaults::Reset();

  EXPECT_EQ(ReadFile(directory_.path() / c.site.target), c.site.oldContent);
  EXPECT_EQ(TemporariesIn(directory_.path()), std::vector<std::string>{});
}

std::vector<FailureCase> FailureCases() {
  std::vector<FailureCase> cases;
  for (const ReplaceSite& site : Sites()) {
    if (site.writes) cases.push_back({site, FileCall::Write, "Write"});
    cases.push_back({site, FileCall::Sync, "Sync"});
    cases.push_back({site, FileCall::Rename, "Rename"});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Sites, FailurePointTest, testing::ValuesIn(FailureCases()),
                         [](const testing::TestParamInfo<FailureCase>& info) {
                           return std::string(info.param.site.name) + "_" + info.param.point;
                         });

class DurableReplaceTest : public AtomicReplaceTest, public testing::WithParamInterface<ReplaceSite> {};

// The content is made durable before the rename, and the directory right
// after it.
TEST_P(DurableReplaceTest, SyncsTheContentThenRenamesThenSyncsTheDirectory) {
  const ReplaceSite& site = GetParam();
  site.prepare(directory_);

  FileFaults::StartRecording();
  ASSERT_TRUE(site.replace(directory_));
  const std::vector<RecordedFileCall> calls = FileFaults::Recorded();
  FileFaults::Reset();

  EXPECT_EQ(ReadFile(directory_.path() / site.target), site.newContent);
  EXPECT_EQ(TemporariesIn(directory_.path()), std::vector<std::string>{});
  const RecordedFileCall rename{FileCall::Rename, directory_.File(site.target)};
  const RecordedFileCall directorySync{FileCall::SyncDirectory, PathText(directory_.path())};
  std::size_t renamed = calls.size();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i] == rename) renamed = i;
  }
  ASSERT_LT(renamed, calls.size()) << "no rename over the target";
  ASSERT_LT(renamed + 1, calls.size()) << "nothing after the rename";
  EXPECT_EQ(calls[renamed + 1], directorySync);
  ASSERT_GT(renamed, 0u);
  EXPECT_EQ(calls[renamed - 1].call, FileCall::Sync);
}

INSTANTIATE_TEST_SUITE_P(Sites, DurableReplaceTest, testing::ValuesIn(Sites()),
                         [](const testing::TestParamInfo<ReplaceSite>& info) { return info.param.name; });

// The directory's sync comes after the rename: when it fails, the new file is
// in place but may not survive a power loss. The replace then fails with that
// error, which ReplacedButNotDurable tells from the failures that leave the
// old file. (A failed open of the directory, which only some systems make, is
// in tests/console/linux/LocalFailureRunTest.cpp.)
class NotDurableTest : public AtomicReplaceTest, public testing::WithParamInterface<ReplaceSite> {};

TEST_P(NotDurableTest, AFailedDirectorySyncFailsTheReplaceWithTheNewFileInPlace) {
  const ReplaceSite& site = GetParam();
  site.prepare(directory_);

  FileFaults::FailNext(FileCall::SyncDirectory, EIO, PathText(directory_.path()));
  EXPECT_FALSE(site.replace(directory_));
  EXPECT_FALSE(FileFaults::Pending()) << "the directory was never synced";
  FileFaults::Reset();

  EXPECT_EQ(ReadFile(directory_.path() / site.target), site.newContent);
  EXPECT_EQ(TemporariesIn(directory_.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Sites, NotDurableTest, testing::ValuesIn(Sites()),
                         [](const testing::TestParamInfo<ReplaceSite>& info) { return info.param.name; });

TEST_F(AtomicReplaceTest, OnlyTheDirectorysFailureIsReplacedButNotDurable) {
  const std::string target = directory_.File("game.exe");
  const std::string directory = PathText(directory_.path());
  EXPECT_TRUE(ReplacedButNotDurable(SystemError(FileOperation::Sync, directory, EIO, "I/O"), target));
  EXPECT_TRUE(ReplacedButNotDurable(SystemError(FileOperation::Open, directory, EACCES, "denied"), target));
  EXPECT_FALSE(ReplacedButNotDurable(SystemError(FileOperation::Sync, target + ".tmp-abcdef", EIO, "I/O"), target));
  EXPECT_FALSE(ReplacedButNotDurable(SystemError(FileOperation::Rename, target, EIO, "I/O"), target));
  EXPECT_FALSE(ReplacedButNotDurable(SystemError(FileOperation::Open, target + ".dcw", EIO, "I/O"), target));
}

}  // namespace

}  // namespace updater
