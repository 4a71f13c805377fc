// A target another handle holds open without FILE_SHARE_DELETE (a program or
// library in use that cannot even be renamed aside), named outside the ANSI
// code page: the installer leaves it as it was and says it is in use.
#include <windows.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/install/Installer.h"
#include "engine/install/PackedFile.h"
#include "engine/task/TaskProgress.h"
#include "os/ShownPath.h"
#include "os/windows/WideText.h"
#include "tests/support/ProgressRecorder.h"
#include "tests/support/TemporaryDirectory.h"

namespace updater {

namespace {

namespace fs = std::filesystem;

// The strings here hold UTF-8. A path built straight from a std::string would be read in the ANSI
// code page on Windows, so the bytes go through a u8string first.
fs::path PathOf(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

std::string Read(const std::string& path) {
  std::ifstream in(PathOf(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Write(const std::string& path, const std::string& content) {
  std::ofstream(PathOf(path), std::ios::binary) << content;
}

// One way of delivering the new content. Both rows expect the same message; they differ in what is
// left of the download after the failure.
struct HeldCase {
  const char* name;
  bool packed;
  const char* message;  // %p: the target
  bool downloadKept;
};

class InstallerInUseTest : public testing::TestWithParam<HeldCase> {};

TEST_P(InstallerInUseTest, AHeldTargetStaysAndIsReportedInUse) {
  const HeldCase& c = GetParam();
  TemporaryDirectory temporary("installer-in-use");
  const std::u8string base = temporary.path().generic_u8string();
  const std::string directory(base.begin(), base.end());
  InstallRequest file;
  file.localPath = directory + "/存档-数据.pak";
  file.unzip = c.packed;
  const std::string download = file.localPath + ".dcw";
  Write(file.localPath, "old content");
  // The packed row needs a download that really unpacks, or the install would fail before it came
  // to the held target. The plain file is only the source for PackFile.
  if (c.packed) {
    Write(directory + "/plain", "new content");
    PackError error;
    ASSERT_TRUE(PackFile(directory + "/plain", download, &error)) << error.reason;
  } else {
    Write(download, "new content");
  }

  // Sharing only reads is what makes the target immovable: Windows refuses a rename or delete of a
  // file while a handle without FILE_SHARE_DELETE is open. The handle must therefore stay open for
  // the whole of Install.
  const HANDLE holder = CreateFileW(windows::WidePath(file.localPath).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  TaskProgress progress;
  ProgressRecorder recorder;
  progress.SetListener(&recorder);
  const InstallOutcome result = Installer(file, progress).Install(download, "http://127.0.0.1/x", true);
  // Closed before the first check on the result, so that a failed ASSERT cannot leave the file
  // held and keep the temporary directory from being removed.
  CloseHandle(holder);

  std::string expected = c.message;
  // The two characters of "%p" give way to the path as the player sees it. Each message in the
  // table needs a "%p": without one, find returns npos and replace throws.
  expected.replace(expected.find("%p"), 2, ShownPath(file.localPath));
  EXPECT_EQ(result, InstallOutcome::Failed);
  // The line, then the refused rename in the system's words.
  ASSERT_EQ(recorder.logs.size(), 1u);
  const std::string& line = recorder.logs[0];
  // Only the beginning and the end are compared, because the text between the brackets comes from
  // the system and changes with its language.
  EXPECT_TRUE(line.starts_with(expected + "原因：本地文件" + ShownPath(file.localPath) + " 重命名失败（")) << line;
  EXPECT_TRUE(line.ends_with("）。")) << line;
  EXPECT_EQ(Read(file.localPath), "old content");
  // After the refused rename a plain download is expected to be gone, while a packed one is
  // expected to be still there.
  EXPECT_EQ(fs::exists(PathOf(download)), c.downloadKept);
}

INSTANTIATE_TEST_SUITE_P(Held, InstallerInUseTest,
                         testing::Values(HeldCase{"Plain", false, "文件%p 正在使用，请关闭游戏后重试！", false},
                                         HeldCase{"Packed", true, "文件%p 正在使用，请关闭游戏后重试！", true}),
                         [](const testing::TestParamInfo<HeldCase>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace updater
