#include "os/Process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <thread>

#include "tests/support/EnvironmentVariable.h"
#include "tests/support/FileContents.h"
#include "tests/support/TemporaryDirectory.h"

namespace updater {

namespace {

namespace fs = std::filesystem;

class ProcessTest : public testing::Test {
 protected:
  std::string PathOf(const std::string& name) const { return temporary.File(name); }
  void WriteScript(const std::string& path, const std::string& text, mode_t mode) {
    // The stream is a temporary and closes at the end of this statement. That matters because
    // Linux refuses to execute a file that is still open for writing.
    std::ofstream(path) << text;
    // The mode is set by chmod because a mode given at creation would be cut by the umask. A
    // failed assertion here leaves only this helper, not the test that called it.
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  }

  // Waits (bounded) for a file that the child writes last.
  static bool Appears(const std::string& path) {
    // 500 rounds of 10 ms allow about five seconds, and the loop returns as soon as the file is
    // there.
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
  WriteScript(script,
              "#!/bin/sh\n"
              "echo \"$$ $1 $2 $(pwd)\" > out.tmp\n"
              "mv out.tmp done\n",
              0755);
  fs::create_directory(temporary.path() / "work");
  const Status started = Process::StartDetached(script, {"one", "two"}, PathOf("work"));
  ASSERT_TRUE(started) << started.error().Describe();
  const std::string done = PathOf("work/done");
  ASSERT_TRUE(Appears(done));

  std::istringstream fields(ReadFile(done));
  std::string pid, first, second, workingDirectory;
  fields >> pid >> first >> second >> workingDirectory;
  EXPECT_EQ(first, "one");
  EXPECT_EQ(second, "two");
  EXPECT_EQ(fs::canonical(workingDirectory), fs::canonical(temporary.path() / "work"));
  // Reaped: no zombie stays behind under /proc.
  bool gone = false;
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
  const Status started = Process::StartDetached("run.sh", {}, "");
  const bool ran = started && Appears(PathOf("ran"));
  fs::current_path(previous);
  EXPECT_TRUE(started);
  EXPECT_TRUE(ran);
}

TEST_F(ProcessTest, FailsWithAReasonWhenTheProgramCannotStart) {
  WriteScript(PathOf("not-executable.sh"), "#!/bin/sh\ntouch ran\n", 0644);
  struct Case {
    std::string program;
    std::string workingDirectory;
  };
  for (const Case& c : {Case{PathOf("missing"), ""}, Case{PathOf("not-executable.sh"), ""},
                        Case{"/bin/true", PathOf("no-such-directory")}}) {
    const Status started = Process::StartDetached(c.program, {}, c.workingDirectory);
    ASSERT_FALSE(started) << c.program;
    EXPECT_FALSE(started.error().reason().empty());
  }
  EXPECT_FALSE(fs::exists(PathOf("ran")));
}

struct StartFailureCase {
  const char* name;
  std::string content;  // empty: no file at all
  mode_t mode;
  StartFailure failure;
};

// GoogleTest finds this by the parameter's type and prints the name instead of the raw bytes of
// the structure.
void PrintTo(const StartFailureCase& c, std::ostream* out) { *out << c.name; }

// ProcessTest already derives from testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class StartFailureTest : public ProcessTest, public testing::WithParamInterface<StartFailureCase> {};

TEST_P(StartFailureTest, TellsWhyTheProgramDidNotStart) {
  const StartFailureCase& c = GetParam();
  const std::string program = PathOf("client");
  if (!c.content.empty()) WriteScript(program, c.content, c.mode);
  StartFailure failure = StartFailure::None;
  const Status started = Process::StartDetached(program, {"update=finish"}, temporary.path().string(), &failure);
  ASSERT_FALSE(started);
  EXPECT_EQ(failure, c.failure) << started.error().Describe();
  EXPECT_EQ(started.error().operation(), FileOperation::Start);
  EXPECT_EQ(started.error().path(), program);
  EXPECT_FALSE(fs::exists(PathOf("ran")));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, StartFailureTest,
    testing::Values(StartFailureCase{"Missing", "", 0, StartFailure::Missing},
                    StartFailureCase{"NoExecuteBit", "#!/bin/sh\ntouch ran\n", 0644, StartFailure::NotExecutable},
                    // A document with execute bits: the exec itself refuses its format.
                    StartFailureCase{"TextWithoutInterpreterLine", "touch ran\n", 0755, StartFailure::NotAProgram},
                    StartFailureCase{"ImageBytes", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), 0755,
                                     StartFailure::NotAProgram},
                    StartFailureCase{"MissingInterpreter", "#!/no/such/interpreter\ntouch ran\n", 0755,
                                     StartFailure::NotAProgram}),
    [](const testing::TestParamInfo<StartFailureCase>& info) { return std::string(info.param.name); });

TEST_F(ProcessTest, AStartedProgramReportsNoFailure) {
  WriteScript(PathOf("client"), "#!/bin/sh\ntouch ran\n", 0755);
  StartFailure failure = StartFailure::Other;
  EXPECT_TRUE(Process::StartDetached(PathOf("client"), {}, temporary.path().string(), &failure));
  EXPECT_EQ(failure, StartFailure::None);
  EXPECT_TRUE(Appears(PathOf("ran")));
}

// PATH begins with (or, without `keepRest`, is only) `directory` for the
// duration of a test, so a stand-in xdg-open there is the one found.
class StandInOpener {
 public:
  explicit StandInOpener(const std::string& directory, bool keepRest = true)
      : path_("PATH", keepRest ? directory + ":" + EnvironmentValue("PATH").value_or("") : directory) {}

 private:
  ScopedEnvironmentVariable path_;
};

TEST_F(ProcessTest, OpenWithDesktopHandsTheFileToXdgOpenFromPath) {
  fs::create_directory(temporary.path() / "bin");
  WriteScript(PathOf("bin/xdg-open"),
              "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"$1.opened.tmp\"\nmv \"$1.opened.tmp\" \"$1.opened\"\n",
              0755);
  const std::string document = PathOf("manual -x.pdf");
  WriteScript(document, "%PDF-1.4\n", 0644);
  {
    StandInOpener opener(PathOf("bin"));
    ASSERT_TRUE(Process::OpenWithDesktop(document));
  }
  ASSERT_TRUE(Appears(document + ".opened"));
  EXPECT_EQ(ReadFile(document + ".opened"), "1\n" + document + "\n");
}

TEST_F(ProcessTest, OpenWithDesktopFailsWithoutXdgOpen) {
  Status opened;
  {
    StandInOpener opener(PathOf("empty"), /*keepRest=*/false);
    opened = Process::OpenWithDesktop(PathOf("a.txt"));
  }
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().path(), "xdg-open");
}

}  // namespace

}  // namespace updater
