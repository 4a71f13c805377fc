// The download task's cases that only Linux can run: the in-kernel copy
// that removes the header of a partial download file an earlier version left
// (copy_file_range, refused or cut short by a stand-in), a thread that
// cannot be created under an address-space cap, and a symbolic link in the
// partial file's place. On Windows such a header is removed the Windows way
// (DownloadTaskTest.cpp).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/fetch/DownloadTask.h"
#include "tests/engine/fetch/DownloadTaskFixture.h"
#include "tests/support/FileContents.h"

namespace updater {

// The header removal's in-kernel copy goes through this stand-in for the C
// library's copy_file_range in this program, so that a test can have it
// refused, as other file systems and older kernels do, or cut short.
namespace copy_range {
std::atomic<int> refusal{0};         // errno to fail with; 0: the real call
std::atomic<bool> endsEarly{false};  // answers 0: the source seems to end
std::atomic<int> calls{0};
}  // namespace copy_range

extern "C" ssize_t copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset, std::size_t length,
                                   unsigned int flags) {
  ++copy_range::calls;
  if (const int code = copy_range::refusal.load()) {
    errno = code;
    return -1;
  }
  if (copy_range::endsEarly.load()) return 0;
  return syscall(SYS_copy_file_range, in, inOffset, out, outOffset, length, flags);
}

namespace {

namespace fs = std::filesystem;
using Response = ScriptedHttpServer::Response;

// Puts the stand-in back to the real call when a test ends, however it ends.
struct CopyRangeReset {
  ~CopyRangeReset() {
    copy_range::refusal = 0;
    copy_range::endsEarly = false;
  }
};

// The header of an earlier version's partial download file goes by a copy in
// the kernel; where the kernel refuses it, by a copy through a buffer. Either
// way the body is installed with the partial file's permission bits and no
// temporary file is left.
TEST_F(DownloadTaskTest, TheHeaderIsRemovedInTheKernelOrWhereItRefusesThroughABuffer) {
  const CopyRangeReset reset;
  const mode_t mask = umask(0);
  umask(mask);
  for (const int refusal : {0, EXDEV, ENOSYS, EINVAL, EOPNOTSUPP}) {
    server.ClearScript("/a.dll");
    server.Script("/a.dll", Response::Ok(content));
    fs::remove(order.localPath);
    WritePartial(content.substr(0, 1000), /*headerFirst=*/true);
    fs::permissions(Partial(), fs::perms(0644) & ~fs::perms(mask));
    copy_range::refusal = refusal;
    copy_range::calls = 0;
    EXPECT_EQ(Make().Run(), TaskOutcome::Succeeded) << refusal;
    if (refusal != 0) {
      EXPECT_EQ(copy_range::calls.load(), 1) << "asked once, then streamed";
    } else {
      EXPECT_GE(copy_range::calls.load(), 1);
    }
    EXPECT_EQ(ReadFile(order.localPath), content) << refusal;
    EXPECT_EQ(Names(), (std::vector<std::string>{"a.dll"})) << refusal;
    struct stat status {};
    ASSERT_EQ(stat(order.localPath.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644 & ~mask) << refusal;
  }
}

// A copy shorter than the body is not installed: the partial file keeps its
// header and its whole body.
TEST_F(DownloadTaskTest, AHeaderRemovalThatFailsKeepsThePartialFileAsItWas) {
  const CopyRangeReset reset;
  server.Script("/a.dll", Response::Ok(content));
  WritePartial(content.substr(0, 1000), /*headerFirst=*/true);
  copy_range::endsEarly = true;
  EXPECT_EQ(Make().Run(), TaskOutcome::Failed);
  EXPECT_EQ(sink.States(),
            (std::vector<S>{S::SendingRequest, S::StartingDownload, S::Downloading, S::Error, S::Error}));
  // The copy found less than the partial file's length: a read that ended early.
  EXPECT_EQ(sink.Logs(), (std::vector<std::string>{"下载文件" + server.Url("/a.dll") + " 失败！原因：本地文件" +
                                                   Partial() + " 读取失败（the file ends early）。"}));
  EXPECT_EQ(ReadFile(Partial()), order.md5 + content);
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.dll.dcw"}));
}

// With no room for a thread's stack, Start reports the task as failed at once.
TEST_F(DownloadTaskTest, AThreadThatCannotBeCreatedEndsTheTaskAsFailed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The death test's child runs this fixture afresh and ends with _Exit, so it
  // removes its own (still empty) directory; rmdir needs no memory under the cap.
  auto startWithoutRoom = [this] {
    const std::string directory = temporary.path().string();
    std::ifstream status("/proc/self/status");
    std::string line;
    unsigned long long kilobytes = 0;
    while (std::getline(status, line)) {
      if (line.rfind("VmSize:", 0) == 0) kilobytes = std::stoull(line.substr(7));
    }
    const rlim_t limit = (kilobytes + 1024) * 1024;
    const rlimit cap{limit, limit};
    if (setrlimit(RLIMIT_AS, &cap) != 0) {
      rmdir(directory.c_str());
      std::_Exit(2);
    }
    Make().Start();
    const bool failed = task().progress().state() == S::Error && sink.Finished() == std::vector<S>{S::Failed};
    rmdir(directory.c_str());
    std::_Exit(failed ? 0 : 1);
  };
  EXPECT_EXIT(startWithoutRoom(), testing::ExitedWithCode(0), "");
}

// A symbolic link where the partial download file should be is never written
// through: the attempt fails and the link's target keeps its bytes.
TEST_F(DownloadTaskTest, APartialFileThatIsASymbolicLinkIsNotFollowed) {
  server.Script("/a.dll", Response::Ok(content));
  const fs::path victim = temporary.path() / "victim";
  WriteFile(victim, order.md5 + "precious");
  fs::create_directories(fs::path(order.localPath).parent_path());
  fs::create_symlink(victim, Partial());

  EXPECT_EQ(Make().Run(), TaskOutcome::Failed);
  EXPECT_EQ(ReadFile(victim), order.md5 + "precious");
  EXPECT_TRUE(fs::is_symlink(Partial()));
  EXPECT_FALSE(fs::exists(order.localPath));
  // Not even read: the request asked for the whole file.
  EXPECT_FALSE(server.Requests().at(0).HasHeader("RANGE"));
}

}  // namespace

}  // namespace updater
