// The manifest check's cases that only Linux can run: a FIFO and a symbolic
// link where listed files should be, and a file its user cannot read
// (permission bits, fork and setuid; Windows has HeldFileCheckTest).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/check/LocalCheck.h"
#include "engine/task/WorkerPool.h"
#include "tests/engine/manifest/ManifestCheckFixture.h"
#include "tests/support/Digest.h"
#include "tests/support/FileContents.h"
#include "tests/support/TemporaryDirectory.h"

namespace updater {

namespace {

namespace fs = std::filesystem;

// A FIFO fails alone, as a directory does (ManifestCheckTest.cpp); a link is
// replaced by the file, so it is fetched.
TEST_F(ManifestCheckTest, AFifoFailsAloneAndALinkIsFetched) {
  const std::string client = PathText(client_);
  WriteFile(client_ / "target.bin", kOld);
  ASSERT_EQ(mkfifo((client_ / "pipe.dat").c_str(), 0644), 0);  // opening it would block
  fs::create_symlink(client_ / "target.bin", client_ / "link.bin");
  const std::string entries =
      Entry("pipe.dat", "x") + Entry("link.bin", DigestOf(kOld)) + Entry("target.bin", DigestOf(kOld));
  EXPECT_EQ(Check(entries),
            (Calls{"log 检查文件" + client + "/pipe.dat 失败，这不是普通文件！", "task pipe.dat", "task link.bin"}));
  EXPECT_TRUE(sink_->Task(0).order().urls.empty());
  EXPECT_FALSE(sink_->Task(1).order().urls.empty());
  EXPECT_EQ(sink_->Task(0).Run(), TaskOutcome::Failed);
  EXPECT_TRUE(fs::is_fifo(client_ / "pipe.dat"));
}

// Unreadable needs a user that cannot read the file (root reads anything):
// the check runs in a child process that gives up its rights first.
// Without the fixture: its HTTP server's thread could hold the allocator's
// lock at the fork, and the child would wait for it for ever.
TEST(ManifestCheckUnreadableTest, AFileThatCannotBeReadIsReportedAsUnreadable) {
  const TemporaryDirectory temporary("manifest-check-unreadable");
  const fs::path client = temporary.path();
  WriteFile(client / "secret.bin", kOld);
  WriteFile(client / "open.bin", kOld);
  ASSERT_EQ(chmod((client / "secret.bin").c_str(), 0), 0);
  ASSERT_EQ(chmod(client.c_str(), 0755), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(10);
    WorkerPool pool(1);  // on this thread: a forked child should start none
    LocalCheck check(nullptr, pool, client.string() + "/");
    std::vector<CheckedFile::Finding> findings;
    int error = 0;
    std::atomic<bool> stop{false};
    check.Run(
        {{"secret.bin"}, {"open.bin"}},
        [&](std::size_t, const CheckedFile& file, const CheckFigures&) {
          findings.push_back(file.finding);
          if (file.error != 0) error = file.error;
          return true;
        },
        stop);
    const bool expected = findings == std::vector<CheckedFile::Finding>{CheckedFile::Finding::Unreadable,
                                                                        CheckedFile::Finding::Digested} &&
                          error == EACCES;
    _exit(expected ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: could not give up root; 1: wrong findings";
}

}  // namespace

}  // namespace updater
