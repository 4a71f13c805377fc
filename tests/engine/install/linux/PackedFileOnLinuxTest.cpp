// The packed file's cases that only Linux can run: a file size limit in a
// forked child stands in for a full disk.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

#include "engine/install/PackedFile.h"
#include "tests/engine/install/PackedFileFixture.h"
#include "tests/support/FileContents.h"

namespace updater {

namespace {

TEST_F(PackedFileTest, WriteFailureLeavesTheOldTarget) {
  // A file size limit stands in for a full disk: writes past it fail with
  // EFBIG. Set in a child so the test process keeps its own limits.
  const Bytes content = Sample(2'000'000);
  WriteFile(File("a.pak"), Packed(content));
  WriteFile(File("a.bin"), "old");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{64 * 1024, 64 * 1024};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
    PackError error;
    const bool unpacked = UnpackFile(File("a.pak"), File("a.bin"), &error);
    ::_exit(unpacked ? 1 : (error.reason.find("File too large") != std::string::npos ? 0 : 2));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: reported success, 2: another reason, 3: no limit";
  EXPECT_EQ(ReadFile(File("a.bin")), "old");
  EXPECT_EQ(Names(), (std::set<std::string>{"a.pak", "a.bin"}));
}

}  // namespace

}  // namespace updater
