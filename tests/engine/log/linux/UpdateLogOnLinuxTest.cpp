// The update log's cases that only Linux can run: a symbolic link or a FIFO
// in the log's place, and a writer in another process, which only the file
// lock keeps apart (Windows locks per handle, so there each thread's log is
// already apart: UpdateLogTest.ConcurrentWritersLoseNoLineAndNeverInterleave).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/log/UpdateLog.h"
#include "tests/engine/log/UpdateLogFixture.h"
#include "tests/support/FileContents.h"

namespace updater {

namespace {

namespace fs = std::filesystem;

TEST_F(UpdateLogTest, ALinkOrFifoInItsPlaceIsNeverWrittenTheLinesGoToStandardError) {
  const std::string target = temporary_.File("elsewhere.txt");
  WriteFile(target, "kept");
  const struct {
    const char* name;
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"SymbolicLink", [&](const std::string& path) { fs::create_symlink(target, path); }},
      {"Fifo", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    fs::remove(LogPath());
    c.make(LogPath());
    UpdateLog log(LogPath(), clock_);
    testing::internal::CaptureStderr();
    log.Log("下载文件a 失败！");
    log.Log("second");
    const std::string error = testing::internal::GetCapturedStderr();
    EXPECT_EQ(error, std::string(kStamp) + "日志文件" + LogPath() + " 不是普通文件，日志只输出到标准错误！\n" + kStamp +
                         "下载文件a 失败！\n" + kStamp + "second\n")
        << c.name;
    EXPECT_EQ(ReadFile(target), "kept") << c.name;
  }
}

TEST_F(UpdateLogTest, ConcurrentWritersInTwoProcessesLoseNoLineAndNeverInterleave) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    WriteLines(kWriters);
    ::_exit(0);
  }
  std::vector<std::thread> threads;
  for (int writer = 0; writer < kWriters; ++writer) threads.emplace_back([this, writer] { WriteLines(writer); });
  for (auto& thread : threads) thread.join();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ExpectEveryLineOnce(kWriters + 1);
}

}  // namespace

}  // namespace updater
