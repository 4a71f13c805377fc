// What the installer does with a Windows library marked for registration
// (LoadLibraryExW, then DllRegisterServer) and a Windows program marked to
// run, with the probe libraries and the stand-in client of tests/windows/.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/install/Installer.h"
#include "engine/task/TaskProgress.h"
#include "os/ShownPath.h"
#include "tests/support/EnvironmentVariable.h"
#include "tests/support/ProgressRecorder.h"
#include "tests/support/TemporaryDirectory.h"

namespace updater {

namespace {

namespace fs = std::filesystem;
using S = DownloadState;

// Ends in a slash, so a probe's file name is appended as it is.
const std::string kProbes = std::string(UPDATER_BINARY_DIR) + "/tests/windows/";

fs::path PathOf(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

std::string Read(const std::string& path) {
  std::ifstream in(PathOf(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Waits for a file that another process writes in its own time: up to 500 sleeps of 10 ms, about
// five seconds, ending as soon as the file is there. The last look decides the result, so a file
// that comes during the final sleep still counts.
bool Appears(const std::string& path) {
  for (int i = 0; i < 500 && !fs::exists(PathOf(path)); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return fs::exists(PathOf(path));
}

// Passes the marker's path to the probe libraries through the environment; a test then learns from
// the marker file whether registration code ran. The order of the members matters: marker is
// initialised by In(), which needs temporary to be constructed already. The variable belongs to
// the whole process, so the destructor clears it for the tests that follow.
class InstallerOnWindowsTest : public testing::Test {
 protected:
  InstallerOnWindowsTest() {
    progress.SetListener(&recorder);
    SetEnvironmentValue("UPDATER_TEST_REGISTER_MARKER", marker.c_str());
  }
  ~InstallerOnWindowsTest() override { ClearEnvironmentValue("UPDATER_TEST_REGISTER_MARKER"); }

  std::string In(const std::string& name) const { return temporary.File(name); }

  TemporaryDirectory temporary{"installer-windows"};
  const std::string marker = In("registered");
  TaskProgress progress;
  ProgressRecorder recorder;
  InstallRequest file;
};

TEST_F(InstallerOnWindowsTest, RegisterCallsDllRegisterServerAndReportsOnlyFailures) {
  // The result and the marker are checked apart, since a registration can run and still fail. An
  // empty message means that no line may be logged, which also holds for the library without the
  // export, although it returns false.
  const struct {
    const char* library;
    bool expected;
    bool runs;
    std::string message;  // after the path
  } cases[] = {
      {"register-good.dll", true, true, ""},
      {"register-positive.dll", true, true, ""},
      {"register-failing.dll", false, true, " 文件的时候，发生错误，但是无法获取错误信息，错误代码为：x80004005"},
      {"register-no-export.dll", false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.library);
    // All rows share one marker path. A marker left by an earlier row would make
    // register-no-export.dll look as if its registration had run.
    fs::remove(PathOf(marker));
    recorder.logs.clear();
    const std::string library = kProbes + c.library;
    EXPECT_EQ(Installer(file, progress).RegisterComLibrary(library), c.expected);
    EXPECT_EQ(fs::exists(PathOf(marker)), c.runs);
    EXPECT_EQ(recorder.logs, c.message.empty() ? std::vector<std::string>{}
                                               : std::vector<std::string>{"注册" + ShownPath(library) + c.message});
  }
  // A file that is no library, and nothing there.
  recorder.logs.clear();
  // The unnamed stream is destroyed at the end of the statement, so the text is written out and
  // the file closed before the installer tries to load it.
  std::ofstream(PathOf(In("text.dll"))) << "not a library";
  EXPECT_FALSE(Installer(file, progress).RegisterComLibrary(In("text.dll")));
  EXPECT_TRUE(recorder.logs.empty());
  // Unlike the file that is no library, which fails without a line, a missing file is named in the
  // log.
  EXPECT_FALSE(Installer(file, progress).RegisterComLibrary(In("missing.dll")));
  EXPECT_EQ(recorder.logs, (std::vector<std::string>{"注册" + ShownPath(In("missing.dll")) +
                                                     " 文件的时候，发生错误，该文件不存在！"}));
}

TEST_F(InstallerOnWindowsTest, ALibraryMarkedForRegistrationIsRegisteredOnceInPlace) {
  file.localPath = In("组件.dll");
  // The probe takes the place of a finished download, so Install must first move it to its final,
  // non-ASCII name and register it from there.
  fs::copy_file(PathOf(kProbes + "register-good.dll"), PathOf(file.localPath + ".dcw"));
  file.registerServer = true;
  EXPECT_EQ(Installer(file, progress).Install(file.localPath + ".dcw", "http://127.0.0.1/c.dll", true),
            InstallOutcome::Installed);
  // The whole list is compared, so a second round of registration or an additional Installing
  // state would fail here.
  EXPECT_EQ(recorder.StateChanges(), (std::vector<S>{S::Registering, S::Registered}));
  EXPECT_EQ(Read(marker), "registered");
}

TEST_F(InstallerOnWindowsTest, AProgramMarkedToRunIsStartedWithItsParameters) {
  // The stand-in writes its arguments to started.txt in its working
  // directory, which is ours.
  const fs::path before = fs::current_path();
  // The started program inherits this directory, which is how started.txt comes to lie in the
  // temporary one. The setting is shared by the whole process.
  fs::current_path(temporary.path());
  file.localPath = In("工具.exe");
  fs::copy_file(PathOf(kProbes + "e2e-stand-in-client.exe"), PathOf(file.localPath + ".dcw"));
  file.execute = true;
  file.runParameters = "--first-run";
  const InstallOutcome result =
      Installer(file, progress).Install(file.localPath + ".dcw", "http://127.0.0.1/tool.exe", true);
  const bool started = Appears(In("started.txt"));
  // Restored ahead of the checks, so that a failed ASSERT cannot skip it. Windows does not remove
  // a directory that is a process's current one, and later tests would otherwise start in it.
  fs::current_path(before);
  EXPECT_EQ(result, InstallOutcome::Installed);
  EXPECT_EQ(recorder.StateChanges(), (std::vector<S>{S::Installing, S::Installed}));
  ASSERT_TRUE(started);
  EXPECT_EQ(Read(In("started.txt")), "--first-run\n");
}

}  // namespace

}  // namespace updater
