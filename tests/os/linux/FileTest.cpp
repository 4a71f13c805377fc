#include "os/File.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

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
  fs::create_symlink(temporary.path() / "absent", temporary.path() / "dangling");
  fs::create_directory(temporary.path() / "directory");
  ASSERT_EQ(mkfifo(temporary.File("fifo").c_str(), 0600), 0);
  for (const char* name : {"link", "dangling", "directory", "fifo"}) {
    for (File::Access access :
         {File::Access::Read, File::Access::ReadWrite, File::Access::ReadWriteCreate, File::Access::Append}) {
      File file;
      EXPECT_NE(file.Open(temporary.File(name), access), File::OpenResult::Opened)
          << name << " " << static_cast<int>(access);
      EXPECT_FALSE(file.IsOpen());
    }
  }
  EXPECT_EQ(ReadFile(temporary.path() / "victim"), "precious");
  EXPECT_FALSE(fs::exists(temporary.path() / "absent"));
}

// Reading tells each kind of thing that is not a regular file of ours apart
// (the check reports each one), and a replaced path is never read through.
TEST_F(FileTest, OpenForReadingNamesWhatIsThereInsteadOfARegularFile) {
  WriteFile(temporary.path() / "regular", "content");
  fs::create_symlink(temporary.path() / "regular", temporary.path() / "link");
  fs::create_symlink(temporary.path() / "absent", temporary.path() / "dangling");
  fs::create_directory(temporary.path() / "directory");
  WriteFile(temporary.path() / "file", "x");
  ASSERT_EQ(mkfifo(temporary.File("fifo").c_str(), 0600), 0);
  const struct {
    const char* name;
    File::OpenResult result;
  } cases[] = {
      {"regular", File::OpenResult::Opened},        {"missing", File::OpenResult::Missing},
      {"file/below", File::OpenResult::Missing},    {"link", File::OpenResult::SymbolicLink},
      {"dangling", File::OpenResult::SymbolicLink}, {"directory", File::OpenResult::Directory},
      {"fifo", File::OpenResult::NotRegular},
  };
  for (const auto& c : cases) {
    File file;
    EXPECT_EQ(file.Open(temporary.File(c.name), File::Access::Read), c.result) << c.name;
    EXPECT_EQ(file.IsOpen(), c.result == File::OpenResult::Opened) << c.name;
  }
  File file;
  ASSERT_EQ(file.Open(temporary.File("regular"), File::Access::Read), File::OpenResult::Opened);
  FileIdentity looked;
  ASSERT_EQ(LookAtPath(temporary.File("regular"), &looked), PathKind::Regular);
  EXPECT_EQ(file.identity(), looked);
  EXPECT_EQ(file.identity().size, 7u);

  // The operators' accesses follow a link; only the stream reads a FIFO.
  EXPECT_EQ(file.Open(temporary.File("link"), File::Access::ReadFollowing), File::OpenResult::Opened);
  EXPECT_EQ(file.Open(temporary.File("fifo"), File::Access::ReadFollowing), File::OpenResult::NotRegular);
  EXPECT_EQ(file.Open(temporary.File("directory"), File::Access::ReadStream), File::OpenResult::Directory);
}

// The content grows step by step: "0123456789", then "0123ab6789" after the write at 4, then
// "0123ab6789XY" with its 12 bytes. The offsets used further down all refer to that last text.
TEST_F(FileTest, WritesReadsCopiesAndTruncatesWholeRanges) {
  File file;
  ASSERT_EQ(file.Open(temporary.File("a"), File::Access::ReadWriteCreate), File::OpenResult::Opened);
  ASSERT_TRUE(file.Write("0123456789", 10));
  ASSERT_TRUE(file.WriteAt(4, "ab", 2));
  // Makes the position explicit, so that "XY" lands at offsets 10 and 11 whatever WriteAt did to
  // it.
  ASSERT_TRUE(file.SeekToEnd());
  ASSERT_TRUE(file.Write("XY", 2));
  EXPECT_EQ(file.Size(), 12u);
  char bytes[4] = {};
  ASSERT_TRUE(file.ReadExactlyAt(3, bytes, 4));
  EXPECT_EQ(std::string(bytes, 4), "3ab6");
  // Only two of the four bytes asked for exist from offset 10. ReadExactlyAt treats that as
  // failure, while ReadAt returns the count 2.
  EXPECT_FALSE(file.ReadExactlyAt(10, bytes, 4)) << "an early end is a failure";
  EXPECT_EQ(file.ReadAt(10, bytes, 4), 2u) << "fewer only at the end";
  EXPECT_EQ(std::string(bytes, 2), "XY");

  // CreateTemporary writes the name it chose back into this string, so `pattern` is the real path
  // from then on and ReadFile can use it.
  std::string pattern = temporary.File("copy-XXXXXX");
  File copy;
  ASSERT_TRUE(copy.CreateTemporary(pattern));
  EXPECT_NE(pattern, temporary.File("copy-XXXXXX"));
  for (std::size_t buffer : {1u, 3u, 1024u}) {  // the buffer's size does not matter
    // Without this, the bytes of the previous round would still be there and could hide a copy
    // that did nothing.
    ASSERT_TRUE(copy.Truncate(0));
    // Takes 8 bytes from source offset 2 to target offset 0, giving "23ab6789". With a buffer of 3
    // the range does not divide evenly (3, 3, 2), with 1 it goes byte by byte, and 1024 is larger
    // than the whole range.
    ASSERT_TRUE(copy.CopyFrom(file, 2, 0, 8, buffer));
    EXPECT_EQ(ReadFile(pattern), "23ab6789") << buffer;
  }
  // From offset 8 only "89XY" is left, four bytes of the eight wanted.
  EXPECT_FALSE(copy.CopyFrom(file, 8, 0, 8, 1024)) << "the source ends early";
  ASSERT_TRUE(copy.SetPermissions(0640));
  EXPECT_EQ(copy.Permissions(), 0640u);
  EXPECT_TRUE(copy.Sync());
}

TEST_F(FileTest, ReadsAtTheCurrentPositionUpToTheEndAndAppendsAtTheEnd) {
  WriteFile(temporary.path() / "log", "first\n");
  File log;
  ASSERT_EQ(log.Open(temporary.File("log"), File::Access::Append), File::OpenResult::Opened);
  ASSERT_TRUE(log.Write("second\n", 7));
  log.Close();
  File file;
  ASSERT_EQ(file.Open(temporary.File("log"), File::Access::Read), File::OpenResult::Opened);
  char bytes[16] = {};
  EXPECT_EQ(file.Read(bytes, 4), 4u);
  // There is room for 12 bytes but only 9 are left of the 13 (6 from "first\n", 7 from
  // "second\n"), so the short count marks the end.
  EXPECT_EQ(file.Read(bytes + 4, sizeof bytes - 4), 9u);
  EXPECT_EQ(std::string(bytes, 13), "first\nsecond\n");
  // At the end a read returns 0, which is a result and not a failure.
  EXPECT_EQ(file.Read(bytes, sizeof bytes), 0u);
}

// Both File objects belong to one process, so the lock has to be tied to the open file. A lock
// owned by the process, as with POSIX record locks, would be granted twice here.
TEST_F(FileTest, ASecondLockOnTheSameFileIsRefusedUntilTheFirstIsClosed) {
  File first;
  File second;
  ASSERT_EQ(first.Open(temporary.File("a"), File::Access::ReadWriteCreate), File::OpenResult::Opened);
  ASSERT_EQ(second.Open(temporary.File("a"), File::Access::ReadWrite), File::OpenResult::Opened);
  EXPECT_TRUE(first.TryLock());
  EXPECT_FALSE(second.TryLock());
  // No unlock call is needed: closing gives the lock up.
  first.Close();
  EXPECT_TRUE(second.TryLock());
}

// Small files of the updater's own (the release record, the check cache) are
// read whole, and what is not a regular file is refused with a reason.
std::atomic<int> signalsCaught{0};

// A signal handled without SA_RESTART interrupts a waiting flock (EINTR):
// Lock waits on and takes the lock once it is free, as if nothing happened.
TEST_F(FileTest, ALockInterruptedByASignalWaitsOnForTheLock) {
  struct sigaction handler {};
  handler.sa_handler = [](int) { signalsCaught.fetch_add(1); };
  sigemptyset(&handler.sa_mask);
  handler.sa_flags = 0;  // no SA_RESTART: the waiting call returns EINTR
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &handler, &previous), 0);

  File holder;
  ASSERT_EQ(holder.Open(temporary.File("lock"), File::Access::ReadWriteCreate), File::OpenResult::Opened);
  ASSERT_TRUE(holder.TryLock());
  std::atomic<bool> waiting{false};
  Status locked = SystemError(FileOperation::Lock, "", EINVAL, "not tried");
  std::thread waiter([&] {
    File second;
    if (second.Open(temporary.File("lock"), File::Access::ReadWrite) != File::OpenResult::Opened) return;
    waiting = true;
    locked = second.Lock();
  });
  while (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  signalsCaught = 0;
  pthread_kill(waiter.native_handle(), SIGUSR1);
  while (signalsCaught == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  (void)holder.Close();  // frees the lock
  waiter.join();
  sigaction(SIGUSR1, &previous, nullptr);

  EXPECT_TRUE(locked) << locked.error().Describe();
}

TEST_F(FileTest, ReadWholeFileReadsARegularFileAndTellsMissingFromUnreadable) {
  TemporaryDirectory directory("state-file");
  WriteFile(directory.path() / "state", "12\n");
  std::string content;
  std::optional<SystemError> error;
  EXPECT_EQ(ReadWholeFile(directory.File("state"), 64, &content, &error), WholeFileRead::Read);
  EXPECT_EQ(content, "12\n");
  EXPECT_EQ(ReadWholeFile(directory.File("missing"), 64, &content, &error), WholeFileRead::Missing);

  EXPECT_EQ(ReadWholeFile(directory.File("state"), 2, &content, &error), WholeFileRead::Unreadable);
  EXPECT_EQ(ShortReasonOf(*error), "larger than 2 bytes");
  EXPECT_EQ(ReadWholeFile(directory.path().string(), 64, &content, &error), WholeFileRead::Unreadable);

  fs::create_symlink(directory.path() / "state", directory.path() / "link");
  EXPECT_EQ(ReadWholeFile(directory.File("link"), 64, &content, &error), WholeFileRead::Unreadable);
  EXPECT_EQ(ShortReasonOf(*error), "a symbolic link");

  // A FIFO is refused at once, never waited on.
  ASSERT_EQ(mkfifo(directory.File("fifo").c_str(), 0600), 0);
  EXPECT_EQ(ReadWholeFile(directory.File("fifo"), 64, &content, &error), WholeFileRead::Unreadable);
  EXPECT_EQ(ShortReasonOf(*error), "not a regular file");
  EXPECT_EQ(error->path(), directory.File("fifo"));

  // Larger than one read, and exactly at the limit.
  const std::string large(100000, 'x');
  WriteFile(directory.path() / "large", large);
  EXPECT_EQ(ReadWholeFile(directory.File("large"), large.size(), &content, &error), WholeFileRead::Read);
  EXPECT_EQ(content, large);
}

}  // namespace

}  // namespace updater
