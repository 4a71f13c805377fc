// FileSystem::EnsureDirectoryPath below a base directory: only the missing
// directories below the base are made, nothing at or above it is even tried,
// and each new directory's parent is synced before the next one is made, so a
// file installed in the deepest survives a power loss with its directories.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "os/FileFaults.h"
#include "os/FileSystem.h"
#include "tests/support/TemporaryDirectory.h"

namespace updater {

namespace {

namespace fs = std::filesystem;

class DirectoryPathTest : public testing::Test {
 protected:
  ~DirectoryPathTest() override { FileFaults::Reset(); }

  // The directory calls of `EnsureDirectoryPath(base/relative, base)`, the
  // paths relative to the base ("" for the base itself, "^" for anything
  // outside it).
  std::vector<RecordedFileCall> DirectoryCalls(const std::string& relative, Status* result = nullptr) {
    FileFaults::StartRecording();
    const Status made = FileSystem::EnsureDirectoryPath(base_.File(relative), PathText(base_.path()));
    const std::vector<RecordedFileCall> calls = FileFaults::Recorded();
    FileFaults::Reset();
    if (result != nullptr) *result = made;
    std::vector<RecordedFileCall> seen;
    const std::string base = PathText(base_.path());
    for (const RecordedFileCall& call : calls) {
      if (call.call != FileCall::MakeDirectory && call.call != FileCall::SyncDirectory) continue;
      std::string path = "^";
      if (call.path == base) path = "";
      if (call.path.rfind(base + "/", 0) == 0) path = call.path.substr(base.size() + 1);
      seen.push_back({call.call, path});
    }
    return seen;
  }

  TemporaryDirectory base_{"directory-path"};
};

struct Row {
  const char* name;
  std::vector<const char*> existing;  // directories made before, below the base
  const char* path;                   // what is asked for, below the base
  std::vector<RecordedFileCall> calls;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

constexpr FileCall kMake = FileCall::MakeDirectory;
constexpr FileCall kSync = FileCall::SyncDirectory;

std::vector<Row> Rows() {
  return {
      {"ThreeNewLevels",
       {},
       "new/deep/er",
       {{kMake, "new"}, {kSync, ""}, {kMake, "new/deep"}, {kSync, "new"}, {kMake, "new/deep/er"}, {kSync, "new/deep"}}},
      {"TrailingSlash", {}, "new/", {{kMake, "new"}, {kSync, ""}}},
      {"TheFirstLevelThere", {"new"}, "new/deep", {{kMake, "new"}, {kMake, "new/deep"}, {kSync, "new"}}},
      {"AllThere", {"new", "new/deep"}, "new/deep", {{kMake, "new"}, {kMake, "new/deep"}}},
      {"TheBaseItself", {}, "", {}},
  };
}

class DirectoryPathRowTest : public DirectoryPathTest, public testing::WithParamInterface<Row> {};

TEST_P(DirectoryPathRowTest, MakesOnlyBelowTheBaseAndSyncsEachNewDirectorysParent) {
  const Row& row = GetParam();
  for (const char* existing : row.existing) fs::create_directories(base_.path() / existing);
  Status made;
  EXPECT_EQ(DirectoryCalls(row.path, &made), row.calls);
  EXPECT_TRUE(made);
  EXPECT_TRUE(FileSystem::IsDirectory(base_.File(row.path)));
}

INSTANTIATE_TEST_SUITE_P(Paths, DirectoryPathRowTest, testing::ValuesIn(Rows()),
                         [](const testing::TestParamInfo<Row>& info) { return info.param.name; });

// A new directory whose name cannot be made durable is a failure naming the
// parent, and nothing is made inside it.
TEST_F(DirectoryPathTest, AFailedSyncOfTheParentFailsWithTheParentsPath) {
  FileFaults::FailNext(FileCall::SyncDirectory, EIO, "new");
  const Status made = FileSystem::EnsureDirectoryPath(base_.File("new/deep/er"), PathText(base_.path()));
  EXPECT_FALSE(FileFaults::Pending()) << "the parent was never synced";
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().operation(), FileOperation::Sync);
  EXPECT_EQ(made.error().path(), base_.File("new"));
  EXPECT_EQ(made.error().number(), EIO);
  EXPECT_FALSE(fs::exists(base_.path() / "new" / "deep" / "er"));
}

TEST_F(DirectoryPathTest, APathOutsideTheBaseIsRefusedWithoutMakingAnything) {
  TemporaryDirectory other("directory-path-other");
  FileFaults::StartRecording();
  const Status made = FileSystem::EnsureDirectoryPath(other.File("new"), PathText(base_.path()));
  const std::vector<RecordedFileCall> calls = FileFaults::Recorded();
  FileFaults::Reset();
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().number(), EINVAL);
  EXPECT_EQ(calls, std::vector<RecordedFileCall>{});
  EXPECT_FALSE(fs::exists(other.path() / "new"));
}

}  // namespace

}  // namespace updater
