/*
 * Starts real programs through Process::StartDetached and judges them by the files they leave
 * behind. The call hands back no process id, so the tests poll, with a limit, for a file that the
 * script makes as its last act. A start that fails must be reported by the call itself, with a
 * reason in the error text.
 */
#include "os/Process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/FileContents.h"
#include "tests/support/TemporaryDirectory.h"

namespace {

namespace fs = std::filesystem;

class ProcessTest : public testing::Test {
 protected:
  std::string PathOf(const std::string& name) const { return temporary.File(name); }
  void WriteScript(const std::string& path, const std::string& text, mode_t mode) {
    std::ofstream(path) << text;
    // A file made by a stream gets no execute bit, and the umask can narrow its mode, so the mode
    // is set explicitly.
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  }

  // Waits (bounded) for a file that the child writes last.
  static bool Appears(const std::string& path) {
    for (int i = 0; i < 500; ++i) {
      if (fs::exists(path)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  TemporaryDirectory temporary{"process-test"};
};

TEST_F(ProcessTest, StartsTheProgramWithItsArgumentsInTheWorkingDirectoryAndReapsIt) {
  const std::string script = PathOf("start.sh");
  // The script writes under another name and then renames, so "done" never shows up half written.
  // $$ is the script's own process id, needed for the look into /proc.
  WriteScript(script,
              "#!/bin/sh\n"
              "echo \"$$ $1 $2 $(pwd)\" > out.tmp\n"
              "mv out.tmp done\n",
              0755);
  fs::create_directory(temporary.path() / "work");
  std::string error;
  ASSERT_TRUE(Process::StartDetached(script, {"one", "two"}, PathOf("work"), &error)) << error;
  const std::string done = PathOf("work/done");
  ASSERT_TRUE(Appears(done));

  std::istringstream fields(ReadFile(done));
  std::string pid, first, second, workingDirectory;
  // Splitting at blanks relies on a temporary path without spaces.
  fields >> pid >> first >> second >> workingDirectory;
  EXPECT_EQ(first, "one");
  EXPECT_EQ(second, "two");
  EXPECT_EQ(fs::canonical(workingDirectory), fs::canonical(temporary.path() / "work"));
  // Reaped: no zombie stays behind under /proc.
  bool gone = false;
  // An ended child keeps its /proc entry until it is waited for; the entry has about 5 seconds
  // (500 x 10 ms) to vanish.
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = !fs::exists("/proc/" + pid);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
}

TEST_F(ProcessTest, ARelativeProgramIsTakenFromTheCurrentDirectory) {
  const fs::path previous = fs::current_path();
  fs::current_path(temporary.path());
  WriteScript("run.sh", "#!/bin/sh\ntouch ran\n", 0755);
  std::string error;
  const bool started = Process::StartDetached("run.sh", {}, "", &error);
  const bool ran = started && Appears(PathOf("ran"));
  // The current directory is shared by the whole process, so it is put back before the checks,
  // whatever their outcome.
  fs::current_path(previous);
  EXPECT_TRUE(started) << error;
  EXPECT_TRUE(ran);
}

TEST_F(ProcessTest, FailsWithAReasonWhenTheProgramCannotStart) {
  WriteScript(PathOf("not-executable.sh"), "#!/bin/sh\ntouch ran\n", 0644);
  struct Case {
    std::string program;
    std::string workingDirectory;
  };
  // The last case pairs a program that can run with a missing working directory, so the directory
  // alone must make the start fail.
  for (const Case& c : {Case{PathOf("missing"), ""}, Case{PathOf("not-executable.sh"), ""},
                        Case{"/bin/true", PathOf("no-such-directory")}}) {
    std::string error;
    EXPECT_FALSE(Process::StartDetached(c.program, {}, c.workingDirectory, &error)) << c.program;
    EXPECT_FALSE(error.empty());
  }
  EXPECT_FALSE(fs::exists(PathOf("ran")));
}

}  // namespace
