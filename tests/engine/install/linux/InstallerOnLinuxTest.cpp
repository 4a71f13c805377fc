// The installer's cases that only Linux can run: a target held open by a
// shell, shared objects built with the system's cc, execute bits, shell
// scripts and the desktop's opener, and permission bits. Windows has its own
// (../windows/InstallerInUseTest.cpp, ../windows/InstallerOnWindowsTest.cpp).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <thread>

#include "engine/install/Installer.h"
#include "tests/engine/install/InstallerFixture.h"
#include "tests/support/EnvironmentVariable.h"
#include "tests/support/FileContents.h"
#include "tests/support/FileMode.h"

// The process's environment, for the spawned programs.
extern char** environ;

namespace updater {

namespace {

namespace fs = std::filesystem;
using S = DownloadState;

// On Windows: tests/engine/install/windows/InstallerInUseTest.cpp.
TEST_F(InstallerTest, APackedTargetInUseByAnotherProcessIsLeftAlone) {
  Write(file.localPath, "old content");
  WritePacked("expanded content");
  file.unzip = true;
  // A child holds the target open until it is killed.
  std::vector<std::string> words = {"/bin/sh", "-c", "exec 3<\"$1\"; echo > \"$1.held\"; exec sleep 30", "sh",
                                    file.localPath};
  // posix_spawn takes a null-terminated array of pointers. These point into `words`, which must
  // stay unchanged until the call is done.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, "/bin/sh", nullptr, nullptr, argv.data(), environ), 0);
  // The shell creates the .held file only after it has opened the target on descriptor 3, so its
  // appearance proves the target is in use. `exec sleep` keeps the same process and descriptor, so
  // killing `child` releases the target.
  const bool held = Appears(file.localPath + ".held");
  std::optional<InstallOutcome> result;
  if (held) result = Installer(file, progress).Install(Download(), kAddress, true);
  // The child is killed and reaped before any assertion that can end the test early; otherwise it
  // would hold the target for up to 30 seconds. That is why `result` is optional and `held` is
  // checked only afterwards.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);

  ASSERT_TRUE(held);
  EXPECT_EQ(result, InstallOutcome::Failed);
  // No Unpacking state comes first: the target's use is noticed before the expansion is announced.
  // The download stays, so a later run can use it.
  EXPECT_EQ(sink.states, (std::vector<S>{S::Error}));
  EXPECT_EQ(sink.logs, (std::vector<std::string>{"解压" + Download() + " 文件失败,进程被占用！"}));
  EXPECT_EQ(ReadFile(file.localPath), "old content");
  EXPECT_TRUE(fs::exists(Download()));
}

TEST_F(InstallerTest, RegisterCallsDllRegisterServerAndReportsOnlyFailures) {
  const std::string marker = PathOf("registered");
  // `expected` is what RegisterComLibrary returns, and `runs` is whether the library's function
  // was called. They differ for "failing", which runs and then returns an error.
  struct Case {
    std::string name;
    std::string result;
    bool withExport;
    bool expected;
    bool runs;
    std::string message;  // after the path
  };
  // The result is judged by its sign, as an HRESULT is: 0 and 1 succeed, while 0x80004005 is
  // negative as an int and is logged in hexadecimal. A library without the export fails silently.
  for (const Case& c : {Case{"good", "0", true, true, true, ""}, Case{"positive", "1", true, true, true, ""},
                        Case{"failing", "0x80004005", true, false, true,
                             " 文件的时候，发生错误，但是无法获取错误信息，错误代码为：x80004005"},
                        Case{"no-export", "0", false, false, false, ""}}) {
    const std::string library = BuildLibrary(c.name, c.result, marker, c.withExport);
    // The cases share one marker, so an earlier case's file would otherwise count as this one's.
    fs::remove(marker);
    sink.logs.clear();
    EXPECT_EQ(Installer(file, progress).RegisterComLibrary(library), c.expected) << c.name;
    EXPECT_EQ(fs::exists(marker), c.runs) << c.name;
    EXPECT_EQ(sink.logs,
              c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{"注册" + library + c.message})
        << c.name;
  }

  // A file that exists but cannot be loaded fails without a log line, whereas a missing path is
  // reported. A directory counts as missing.
  sink.logs.clear();
  Write(PathOf("text.so"), "not a library");
  EXPECT_FALSE(Installer(file, progress).RegisterComLibrary(PathOf("text.so")));
  EXPECT_TRUE(sink.logs.empty());
  for (const std::string& missing : {PathOf("missing.so"), temporary.path().string()}) {
    sink.logs.clear();
    EXPECT_FALSE(Installer(file, progress).RegisterComLibrary(missing));
    EXPECT_EQ(sink.logs, (std::vector<std::string>{"注册" + missing + " 文件的时候，发生错误，该文件不存在！"}));
  }
}

TEST_F(InstallerTest, AFileMarkedForRegistrationIsRegisteredAfterItIsInPlace) {
  const std::string marker = PathOf("registered");
  // The library is moved to the download's path, so it is registered from a target whose name has
  // no .so ending.
  fs::rename(BuildLibrary("component", "0", marker), Download());
  file.registerServer = true;
  EXPECT_EQ(Installer(file, progress).Install(Download(), kAddress, true), InstallOutcome::Installed);
  EXPECT_EQ(sink.states, (std::vector<S>{S::Registering, S::Registered}));
  EXPECT_TRUE(fs::exists(marker));
  EXPECT_TRUE(sink.logs.empty());
}

TEST_F(InstallerTest, AFileMarkedForExecutionWithAnExecuteBitIsStarted) {
  const std::string marker = PathOf("ran");
  // The download has no execute bit; the one that lets the target start comes from `file.mode`.
  Write(Download(), MarkerScript(marker), 0600);
  file.execute = true;
  file.mode = 0755;
  EXPECT_EQ(Installer(file, progress).Install(Download(), kAddress, true), InstallOutcome::Installed);
  EXPECT_EQ(sink.states, (std::vector<S>{S::Installing, S::Installed}));
  EXPECT_EQ(ModeOf(file.localPath), 0755u);
  // Polls for up to five seconds (500 waits of 10 ms), since the script may still be running when
  // Install returns.
  EXPECT_TRUE(Appears(marker));
}

// `execute` on a file without an execute bit (a document, or a script the
// release did not mark as a program): it goes to the desktop's opener, a
// stand-in xdg-open first on PATH here, and is neither run nor made executable.
TEST_F(InstallerTest, AFileMarkedForExecutionWithoutAnExecuteBitIsOpenedNotRun) {
  fs::create_directory(PathOf("bin"));
  const std::string opened = PathOf("opened");
  Write(PathOf("bin/xdg-open"),
        "#!/bin/sh\necho \"$@\" > '" + opened + ".tmp'\nmv '" + opened + ".tmp' '" + opened + "'\n", 0755);
  const std::string marker = PathOf("ran");
  // `mode` is what the manifest asks for, `expected` the target's bits after the install. No
  // `expected` value has an execute bit, which is what sends the file to the opener.
  struct Case {
    const char* what;
    bool packed;
    std::optional<std::uint32_t> mode;
    bool targetExists;
    mode_t expected;
  };
  for (const Case& c : {Case{"plain, new, no mode", false, std::nullopt, false, 0644},
                        Case{"plain, existing 0640, no mode", false, std::nullopt, true, 0640},
                        Case{"plain, mode 600", false, 0600, false, 0600},
                        Case{"packed, new, no mode", true, std::nullopt, false, 0644}}) {
    SCOPED_TRACE(c.what);
    // A record left by the previous case would satisfy Appears at once and hide an opener that was
    // not called.
    fs::remove(opened);
    fs::remove(file.localPath);
    if (c.targetExists) Write(file.localPath, "old", 0640);
    if (c.packed) {
      WritePacked(MarkerScript(marker));
    } else {
      Write(Download(), MarkerScript(marker), 0755);  // the download's own bits count for nothing
    }
    file.unzip = c.packed;
    file.execute = true;
    file.mode = c.mode;
    sink.states.clear();
    {
      const ScopedEnvironmentVariable path("PATH", PathOf("bin") + ":" + EnvironmentValue("PATH").value_or(""));
      EXPECT_EQ(Installer(file, progress).Install(Download(), kAddress, true), InstallOutcome::Installed);
    }
    EXPECT_EQ(sink.states.back(), S::Installed);
    ASSERT_TRUE(Appears(opened));
    // The opener gets one argument, the target's path; the newline comes from echo.
    EXPECT_EQ(ReadFile(opened), file.localPath + "\n");
    EXPECT_EQ(ModeOf(file.localPath), c.expected);
    EXPECT_EQ(ReadFile(file.localPath), MarkerScript(marker));
  }
  // A script started by mistake would run on its own, so it gets a moment to leave its marker. One
  // check after the loop covers all the cases, since they share the marker.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(marker));  // never executed
}

// The script cannot be registered, yet Registered is still reported and the script is started: a
// failed registration neither stops the later step nor changes the outcome. Mode 0700 supplies the
// execute bit it needs.
TEST_F(InstallerTest, AllThreeStepsRunInOrder) {
  const std::string marker = PathOf("ran");
  WritePacked(MarkerScript(marker));
  file.unzip = file.registerServer = file.execute = true;
  file.mode = 0700;
  EXPECT_EQ(Installer(file, progress).Install(Download(), kAddress, true), InstallOutcome::Installed);
  EXPECT_EQ(sink.states,
            (std::vector<S>{S::Unpacking, S::Unpacked, S::Registering, S::Registered, S::Installing, S::Installed}));
  EXPECT_TRUE(Appears(marker));
  EXPECT_TRUE(sink.logs.empty());  // a script is no library: not loadable, nothing logged
}

// The permission bits of the installed file: the manifest's `mode` when it
// gives one, else the old target's, else 0644; packed or plain alike. Nothing
// of the download's own bits survives, and no execute bit appears by itself.
struct ModeCase {
  const char* name;
  bool packed;
  std::optional<mode_t> oldTarget;  // none: no target yet
  std::optional<std::uint32_t> manifestMode;
  mode_t expected;
};

// Makes GoogleTest print the case's name instead of the struct's bytes.
void PrintTo(const ModeCase& c, std::ostream* out) { *out << c.name; }

// Adds the parameter to the installer's fixture, so each case gets its own temporary directory,
// request and recorder.
class InstallerModeTest : public InstallerTest, public testing::WithParamInterface<ModeCase> {};

TEST_P(InstallerModeTest, InstalledFileGetsTheRightMode) {
  const ModeCase& c = GetParam();
  if (c.oldTarget) Write(file.localPath, "old", *c.oldTarget);
  if (c.packed) {
    WritePacked("new content");
  } else {
    // 0600 is no plain case's expected mode, so bits carried over from the download would make the
    // test fail.
    Write(Download(), "new content", 0600);
  }
  file.unzip = c.packed;
  file.mode = c.manifestMode;
  EXPECT_EQ(Installer(file, progress).Install(Download(), kAddress, true), InstallOutcome::Installed);
  EXPECT_EQ(ReadFile(file.localPath), "new content");
  EXPECT_EQ(ModeOf(file.localPath), c.expected);
}

// The manifest's mode replaces the old bits and is not merged with them: an old 0755 with a
// manifest mode of 0644 gives 0644, where combining them would leave 0755. Without a manifest
// mode, an old 0750 stays 0750, and a new target gets 0644. The packed cases repeat this because
// their target is written by the unpacking, not moved from the download.
INSTANTIATE_TEST_SUITE_P(Modes, InstallerModeTest,
                         testing::Values(ModeCase{"PlainNewWithMode", false, std::nullopt, 0755, 0755},
                                         ModeCase{"PlainNewWithoutMode", false, std::nullopt, std::nullopt, 0644},
                                         ModeCase{"PlainExistingWithMode", false, 0600, 0750, 0750},
                                         ModeCase{"PlainExistingWithModeTakingBitsAway", false, 0755, 0644, 0644},
                                         ModeCase{"PlainExistingWithoutMode", false, 0750, std::nullopt, 0750},
                                         ModeCase{"PackedNewWithMode", true, std::nullopt, 0755, 0755},
                                         ModeCase{"PackedNewWithoutMode", true, std::nullopt, std::nullopt, 0644},
                                         ModeCase{"PackedExistingWithMode", true, 0600, 0750, 0750},
                                         ModeCase{"PackedExistingWithoutMode", true, 0750, std::nullopt, 0750}),
                         [](const testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace updater
