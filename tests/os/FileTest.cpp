/*
 * Exercises File on real files in a temporary directory: what it refuses to open, how it moves
 * bytes and how locks exclude each other. Ranges are given by explicit offset and length, and a
 * read or copy that meets the end early counts as a failure. Contents are mostly checked by
 * reading the file back by its path, apart from the File under test.
 */
#include "os/File.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "tests/support/FileContents.h"
#include "tests/support/TemporaryDirectory.h"

namespace updater {

namespace {

namespace fs = std::filesystem;

class FileTest : public testing::Test {
 protected:
  TemporaryDirectory temporary{"file-test"};
};

// Our own files are never reached through a link, nor anything but a regular
// file (a FIFO would block, a directory is no download): each access fails
// and leaves what is there as it was.
TEST_F(FileTest, OpenRefusesALinkADirectoryAndAFifoWhateverTheAccess) {
  WriteFile(temporary.path() / "victim", "precious");
  fs::create_symlink(temporary.path() / "victim", temporary.path() / "link");
  // An open that created through this link would make "absent", which the last check would find.
  fs::create_symlink(temporary.path() / "absent", temporary.path() / "dangling");
  fs::create_directory(temporary.path() / "directory");
  ASSERT_EQ(mkfifo(temporary.File("fifo").c_str(), 0600), 0);
  for (const char* name : {"link", "dangling", "directory", "fifo"}) {
    for (File::Access access : {File::Access::Read, File::Access::ReadWrite, File::Access::ReadWriteCreate}) {
      EXPECT_FALSE(File::Open(temporary.File(name), access).valid()) << name << " " << static_cast<int>(access);
    }
  }
  EXPECT_EQ(ReadFile(temporary.path() / "victim"), "precious");
  EXPECT_FALSE(fs::exists(temporary.path() / "absent"));
}

TEST_F(FileTest, WritesReadsCopiesAndTruncatesWholeRanges) {
  File file = File::Open(temporary.File("a"), File::Access::ReadWriteCreate);
  ASSERT_TRUE(file.valid());
  ASSERT_TRUE(file.Append("0123456789", 10));
  // Two bytes at offset 4 turn the text into 0123ab6789; the append at the end then makes it
  // 0123ab6789XY, 12 bytes.
  ASSERT_TRUE(file.WriteAt("ab", 2, 4));
  ASSERT_TRUE(file.SeekToEnd());
  ASSERT_TRUE(file.Append("XY", 2));
  EXPECT_EQ(file.Size(), 12u);
  char bytes[4] = {};
  ASSERT_TRUE(file.ReadAt(bytes, 4, 3));
  EXPECT_EQ(std::string(bytes, 4), "3ab6");
  // Four bytes from offset 10 would reach 14, two past the end.
  EXPECT_FALSE(file.ReadAt(bytes, 4, 10)) << "an early end is a failure";

  std::string pattern = temporary.File("copy-XXXXXX");
  // The name chosen replaces the pattern in the string itself, which then serves as the path of
  // the copy.
  File copy = File::CreateTemporary(pattern);
  ASSERT_TRUE(copy.valid());
  EXPECT_NE(pattern, temporary.File("copy-XXXXXX"));
  for (std::size_t buffer : {1u, 3u, 1024u}) {  // the buffer's size does not matter
    ASSERT_TRUE(copy.Truncate(0));
    // The numbers are source offset, target offset and length. A buffer of 3 does not divide the 8
    // bytes, which covers a short last piece.
    ASSERT_TRUE(copy.CopyFrom(file, 2, 0, 8, buffer));
    EXPECT_EQ(ReadFile(pattern), "23ab6789") << buffer;
  }
  EXPECT_FALSE(copy.CopyFrom(file, 8, 0, 8, 1024)) << "the source ends early";
  ASSERT_TRUE(copy.SetPermissions(0640));
  EXPECT_EQ(copy.Permissions(), 0640u);
  EXPECT_TRUE(copy.Sync());
}

TEST_F(FileTest, ASecondLockOnTheSameFileIsRefusedUntilTheFirstIsClosed) {
  File first = File::Open(temporary.File("a"), File::Access::ReadWriteCreate);
  // Opened twice in one process on purpose: the lock must belong to the open file, as one owned by
  // the process would let both succeed.
  File second = File::Open(temporary.File("a"), File::Access::ReadWrite);
  ASSERT_TRUE(first.valid() && second.valid());
  EXPECT_TRUE(first.TryLock());
  EXPECT_FALSE(second.TryLock());
  first.Close();
  EXPECT_TRUE(second.TryLock());
}

}  // namespace

}  // namespace updater
