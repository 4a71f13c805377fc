#include "os/FileLock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "tests/support/FileContents.h"
#include "tests/support/TemporaryDirectory.h"

namespace updater {

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// A child process that holds the lock at `path` until it reads a byte from
// the pipe (or the pipe closes), having said through `ready` that it holds it.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path) {
    int toChild[2];
    int fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // The child must drop its copy of the write end, or its read below would never see the pipe
      // close.
      close(toChild[1]);
      close(fromChild[0]);
      FileLock lock;
      // A zero timeout makes this a single try, so a child that finds the lock taken reports 'n'
      // at once.
      const char held = lock.Acquire(path, milliseconds(0)) == FileLock::Result::Acquired ? 'y' : 'n';
      if (write(fromChild[1], &held, 1) != 1) _exit(2);
      char ignored;
      (void)!read(toChild[0], &ignored, 1);
      // Leaves without running the destructors and exit handlers copied from the test program; the
      // kernel closes the descriptors and with them ends the lock.
      _exit(0);
    }
    close(toChild[0]);
    // With this copy closed, a child that dies early ends the read below with 0 bytes, and held_
    // stays false instead of the parent hanging.
    close(fromChild[1]);
    release_ = toChild[1];
    char held = 'n';
    held_ = read(fromChild[0], &held, 1) == 1 && held == 'y';
    close(fromChild[0]);
  }
  ~LockHolder() { Stop(); }

  bool held() const { return held_; }
  void Stop() {
    // Closing the pipe wakes the child, and waitpid returns only after it has ended, when its lock
    // is gone. The -1 values let the destructor call this again after an explicit stop.
    if (release_ >= 0) close(release_);
    release_ = -1;
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool held_ = false;
};

class FileLockTest : public ::testing::Test {
 protected:
  std::string LockPath() const { return (directory.path() / "update.lock").string(); }
  TemporaryDirectory directory{"file-lock"};
};

TEST_F(FileLockTest, ASecondProcessIsBusyWhileTheFirstHoldsIt) {
  LockHolder first(LockPath());
  ASSERT_TRUE(first.held());
  FileLock second;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(second.Acquire(LockPath(), milliseconds(200)), FileLock::Result::Busy);
  // Only a lower bound is checked: Busy may not come before the timeout, but a loaded machine can
  // take longer.
  EXPECT_GE(std::chrono::steady_clock::now() - started, milliseconds(200));
  EXPECT_FALSE(second.held());
}

TEST_F(FileLockTest, AWaitingProcessGetsItOnceTheFirstEnds) {
  LockHolder first(LockPath());
  ASSERT_TRUE(first.held());
  first.Stop();
  FileLock second;
  EXPECT_EQ(second.Acquire(LockPath(), milliseconds(2000)), FileLock::Result::Acquired);
  LockHolder third(LockPath());
  // third forks while second holds the lock, so its single try must fail.
  EXPECT_FALSE(third.held());
  // The forked child shares this process's descriptors (only exec closes
  // them): it must end before the release counts.
  third.Stop();
  second.Release();
  LockHolder fourth(LockPath());
  EXPECT_TRUE(fourth.held());
}

TEST_F(FileLockTest, NeverFollowsASymbolicLinkNorLocksADirectory) {
  WriteFile(directory.path() / "elsewhere", "keep");
  fs::create_symlink(directory.path() / "elsewhere", LockPath());
  FileLock lock;
  EXPECT_EQ(lock.Acquire(LockPath(), milliseconds(0)), FileLock::Result::Failed);
  EXPECT_EQ(lock.error().operation(), FileOperation::Open);
  EXPECT_EQ(lock.error().path(), LockPath());
  EXPECT_EQ(lock.error().number(), ELOOP);
  EXPECT_EQ(ReadFile(directory.path() / "elsewhere"), "keep");

  fs::create_directory(directory.path() / "a-directory");
  EXPECT_EQ(lock.Acquire((directory.path() / "a-directory").string(), milliseconds(0)), FileLock::Result::Failed);
}

}  // namespace

}  // namespace updater
