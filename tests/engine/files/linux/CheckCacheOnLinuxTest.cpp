// The check cache's cases that only Linux can run: a symbolic link or a FIFO
// in the cache's place.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "engine/files/CheckCache.h"
#include "tests/engine/files/CheckCacheRecords.h"
#include "tests/support/FileContents.h"
#include "tests/support/TemporaryDirectory.h"

namespace updater {

namespace {

namespace fs = std::filesystem;

TEST(CheckCacheTest, ALinkInTheCachesPlaceIsReplacedNotFollowed) {
  TemporaryDirectory directory("check-cache");
  const std::string path = directory.File(CheckCache::kFileName);
  const std::string elsewhere = directory.File("elsewhere");
  WriteFile(elsewhere, OneRecordCache("x.bin").Serialize());
  fs::create_symlink(elsewhere, path);
  EXPECT_EQ(CheckCache::Load(path).size(), 0u);  // not read through the link
  ASSERT_TRUE(OneRecordCache().Save(path));
  EXPECT_FALSE(fs::is_symlink(path));
  EXPECT_EQ(CheckCache::Parse(ReadFile(elsewhere)), OneRecordCache("x.bin"));
}

TEST(CheckCacheTest, AFifoInTheCachesPlaceReadsAsEmptyWithoutBlocking) {
  TemporaryDirectory directory("check-cache");
  const std::string fifo = directory.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  EXPECT_EQ(CheckCache::Load(fifo).size(), 0u);
}

}  // namespace

}  // namespace updater
