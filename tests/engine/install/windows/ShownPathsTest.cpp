// On Windows a local path in a line for the player is written with '\', as
// the system writes it; an address in the same kind of line keeps its '/'.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/install/Installer.h"
#include "engine/task/TaskProgress.h"
#include "engine/text/ClientStartText.h"
#include "engine/text/FailureCause.h"
#include "os/SystemError.h"
#include "tests/support/ProgressRecorder.h"
#include "tests/support/TemporaryDirectory.h"

namespace updater {

namespace {

// Works on its own copy, so the caller's path keeps its '/' and can still be used to open the
// file.
std::string Backslashed(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

TEST(ShownPaths, LocalPathsInLinesUseBackslashesAndAddressesKeepTheirSlashes) {
  TemporaryDirectory temporary("shown-paths");
  InstallRequest file;
  file.localPath = temporary.File("data/zero.dat");
  // Without a '/' in the path, the expected and the unconverted text would be equal and the rows
  // below would prove nothing.
  ASSERT_NE(file.localPath.find('/'), std::string::npos) << "the program's own form uses '/'";
  std::filesystem::create_directories(temporary.File("data"));
  const std::string download = file.localPath + ".dcw";
  // The length of 4 is needed because the literal contains zero bytes: without it the string would
  // end after its first byte. What follows cannot be unpacked, so Install rejects the file and
  // logs the line that the first row examines.
  std::ofstream(download, std::ios::binary) << std::string("\x10\x00\x00\x00", 4) << "not a zlib stream";
  file.unzip = true;
  TaskProgress progress;
  ProgressRecorder recorder;
  progress.SetListener(&recorder);
  const std::string address = "http://127.0.0.1:8080/data/zero.dat";
  EXPECT_EQ(Installer(file, progress).Install(download, address, true), InstallOutcome::Rejected);

  // Built by hand with fixed words, so the expected texts do not depend on the language of the
  // system.
  const SystemError error(FileOperation::Rename, download, EACCES, "Access is denied.");
  struct Case {
    const char* name;
    std::string shown;
    std::string expected;
  };
  // Each row takes its text from a different producer, so a failure points to the one that left a
  // path unconverted. If nothing was logged, the first row compares an empty string and fails,
  // instead of reading past the end of the list.
  const Case cases[] = {
      {"the unpack line", recorder.logs.empty() ? std::string() : recorder.logs[0],
       "解压" + Backslashed(download) + " 文件失败！"},
      {"a cause", WithCause(Message("x"), CauseOf(error)).In(Language::ChineseSimplified),
       "x原因：本地文件" + Backslashed(download) + " 重命名失败（Access is denied.）。"},
      {"the English words of an error", error.Describe(), "rename " + Backslashed(download) + ": Access is denied."},
      {"the client program of the hand-off", ClientMissingText("bin/game.exe").In(Language::ChineseSimplified),
       "bin\\game.exe 不存在，需要重新下载安装"},
      {"an address", Message(TextId::DownloadFailed, {address}).In(Language::ChineseSimplified),
       "下载文件" + address + " 失败！"},
  };
  // EXPECT lets the remaining rows run after a mismatch.
  for (const Case& c : cases) EXPECT_EQ(c.shown, c.expected) << c.name;
}

}  // namespace

}  // namespace updater
