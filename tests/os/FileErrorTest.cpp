// What a failing os/ call returns: its operation, the path, the error number
// (also left in errno) and the system's words; and every kind of call the
// test seam names is retried when it is interrupted.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "os/File.h"
#include "os/FileFaults.h"
#include "os/FileSystem.h"
#include "os/TemporaryFile.h"
#include "tests/support/FileContents.h"
#include "tests/support/TemporaryDirectory.h"

namespace updater {

namespace {

class FileErrorTest : public testing::Test {
 protected:
  ~FileErrorTest() override { FileFaults::Reset(); }

  TemporaryDirectory directory_{"file-error"};
};

// One call of each kind the seam names, made on "target" (or its temporary
// "target.tmp-XXXXXX"): ok or the call's error.
struct Call {
  const char* name;
  FileCall call;
  FileOperation operation;
  const char* pathEnd;  // the failing call's path: "target", or the temporary's marker
  std::function<Status(const TemporaryDirectory& directory)> make;
};

std::vector<Call> Calls() {
  return {
      {"Open", FileCall::Open, FileOperation::Open, "target",
       [](const TemporaryDirectory& d) -> Status {
         WriteFile(d.path() / "target", "content");
         File file;
         if (file.Open(d.File("target"), File::Access::Read) == File::OpenResult::Opened) return {};
         return file.error();
       }},
      {"Read", FileCall::Read, FileOperation::Read, "target",
       [](const TemporaryDirectory& d) -> Status {
         WriteFile(d.path() / "target", "content");
         File file;
         if (file.Open(d.File("target"), File::Access::Read) != File::OpenResult::Opened) return file.error();
         char bytes[7];
         return file.ReadExactlyAt(0, bytes, sizeof bytes);
       }},
      {"Write", FileCall::Write, FileOperation::Write, "target.tmp-",
       [](const TemporaryDirectory& d) { return WriteFileAtomically(d.File("target"), "new"); }},
      {"Sync", FileCall::Sync, FileOperation::Sync, "target.tmp-",
       [](const TemporaryDirectory& d) { return WriteFileAtomically(d.File("target"), "new"); }},
      {"Truncate", FileCall::Truncate, FileOperation::Truncate, "target",
       [](const TemporaryDirectory& d) -> Status {
         WriteFile(d.path() / "target", "content");
         File file;
         if (file.Open(d.File("target"), File::Access::ReadWrite) != File::OpenResult::Opened) return file.error();
         return file.Truncate(0);
       }},
      {"Lock", FileCall::Lock, FileOperation::Lock, "target",
       [](const TemporaryDirectory& d) -> Status {
         File file;
         if (file.Open(d.File("target"), File::Access::ReadWriteCreate) != File::OpenResult::Opened)
           return file.error();
         return file.TryLock();
       }},
      {"Rename", FileCall::Rename, FileOperation::Rename, "target",
       [](const TemporaryDirectory& d) { return WriteFileAtomically(d.File("target"), "new"); }},
      {"MakeDirectory", FileCall::MakeDirectory, FileOperation::MakeDirectory, "target",
       [](const TemporaryDirectory& d) { return FileSystem::EnsureDirectoryPath(d.File("target")); }},
      {"LookAt", FileCall::LookAt, FileOperation::LookAt, "target",
       [](const TemporaryDirectory& d) {
         WriteFile(d.path() / "target", "content");
         return FileSystem::KindOf(d.File("target")).status();
       }},
      {"Remove", FileCall::Remove, FileOperation::Remove, "target",
       [](const TemporaryDirectory& d) {
         WriteFile(d.path() / "target", "content");
         return FileSystem::RemoveFile(d.File("target"));
       }},
  };
}

class FileCallTest : public FileErrorTest, public testing::WithParamInterface<Call> {};

// A failure names the call's operation and path, with the number in errno.
TEST_P(FileCallTest, AFailureNamesTheOperationThePathAndTheReason) {
  const Call& c = GetParam();
  FileFaults::FailNext(c.call, ENOSPC, c.pathEnd);
  errno = 0;
  const Status failed = c.make(directory_);
  const int number = errno;
  EXPECT_FALSE(FileFaults::Pending()) << "the call was never made";
  ASSERT_FALSE(failed);
  EXPECT_EQ(number, ENOSPC);
  EXPECT_EQ(failed.error().operation(), c.operation);
  const std::string& path = failed.error().path();
  if (std::string(c.pathEnd) == "target")
    EXPECT_EQ(path, directory_.File("target"));
  else
    EXPECT_EQ(path.rfind(directory_.File(c.pathEnd), 0), 0u) << path;
  EXPECT_EQ(failed.error().number(), ENOSPC);
  EXPECT_EQ(failed.error().reason(), std::strerror(ENOSPC));
}

TEST_P(FileCallTest, AnInterruptedCallIsMadeAgain) {
  const Call& c = GetParam();
  FileFaults::FailNext(c.call, EINTR, c.pathEnd);
  const Status made = c.make(directory_);
  EXPECT_FALSE(FileFaults::Pending()) << "the call was never made";
  EXPECT_TRUE(made) << made.error().Describe();
}

INSTANTIATE_TEST_SUITE_P(EveryKind, FileCallTest, testing::ValuesIn(Calls()),
                         [](const testing::TestParamInfo<Call>& info) { return info.param.name; });

// What the system itself refuses carries the path it was refused for.
TEST_F(FileErrorTest, TheSystemsOwnFailuresNameThePath) {
  WriteFile(directory_.path() / "plain", "content");
  const Status underAFile = FileSystem::EnsureDirectoryPath(directory_.File("plain/inside"));
  ASSERT_FALSE(underAFile);
  EXPECT_EQ(underAFile.error().operation(), FileOperation::MakeDirectory);
  EXPECT_EQ(underAFile.error().path(), directory_.File("plain"));
  EXPECT_FALSE(underAFile.error().reason().empty());

  File missing;
  EXPECT_EQ(missing.Open(directory_.File("missing"), File::Access::ReadWrite), File::OpenResult::Missing);
  EXPECT_EQ(missing.error().operation(), FileOperation::Open);
  EXPECT_EQ(missing.error().path(), directory_.File("missing"));
  EXPECT_EQ(missing.error().number(), ENOENT);

  const Status renamed = FileSystem::RenameFile(directory_.File("missing"), directory_.File("elsewhere"));
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().operation(), FileOperation::Rename);
  EXPECT_EQ(renamed.error().path(), directory_.File("elsewhere"));
  EXPECT_EQ(renamed.error().number(), ENOENT);
}

// A read past the end is a read failure of that file, not a silent short
// read; a write to a file opened for reading fails as a write of it.
TEST_F(FileErrorTest, AnEarlyEndAndAWriteToAReadOnlyFileAreFailuresOfThatFile) {
  WriteFile(directory_.path() / "short", "abc");
  File file;
  ASSERT_EQ(file.Open(directory_.File("short"), File::Access::Read), File::OpenResult::Opened);
  char bytes[8];
  const Status early = file.ReadExactlyAt(0, bytes, sizeof bytes);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().operation(), FileOperation::Read);
  EXPECT_EQ(early.error().path(), directory_.File("short"));

  const Status written = file.Write("x", 1);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().operation(), FileOperation::Write);
  EXPECT_EQ(written.error().path(), directory_.File("short"));
  EXPECT_NE(written.error().number(), 0);
  EXPECT_EQ(errno, written.error().number());
}

// The seam's marker of a temporary matches the temporaries of that kind only.
TEST_F(FileErrorTest, ATemporarysMarkerMatchesItsTemporaries) {
  FileFaults::FailNext(FileCall::Write, EIO, "target.tmp-");
  const Status first = WriteFileAtomically(directory_.File("target"), "new");
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().path().rfind(directory_.File("target.tmp-"), 0), 0u) << first.error().path();
  FileFaults::FailNext(FileCall::Write, EIO, "other.tmp-");
  EXPECT_TRUE(WriteFileAtomically(directory_.File("target"), "new"));
  EXPECT_TRUE(FileFaults::Pending());
}

}  // namespace

}  // namespace updater
