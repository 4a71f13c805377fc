#include "engine/install/Installer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "engine/digest/ContentDigests.h"
#include "engine/digest/Md5Digest.h"
#include "engine/files/PartialDownload.h"
#include "engine/install/PackedFile.h"
#include "os/FileFaults.h"
#include "os/ShownPath.h"
#include "tests/engine/install/InstallerFixture.h"
#include "tests/support/FileContents.h"
#include "tests/support/FileMode.h"

namespace updater {

namespace {

namespace fs = std::filesystem;
using S = DownloadState;

TEST_F(InstallerTest, APlainFileReplacesTheTargetAndKeepsItsPermissions) {
  Write(file.localPath, "old", 0640);
  Write(Download(), "new", 0600);
  EXPECT_EQ(Installer(file, progress).Install(Download(), kAddress, true), InstallOutcome::Installed);
  EXPECT_EQ(ReadFile(file.localPath), "new");
  EXPECT_EQ(ModeOf(file.localPath), ModeAsKept(0640));
  EXPECT_FALSE(fs::exists(Download()));
  EXPECT_TRUE(sink.states.empty());  // the move stores no state of its own
  EXPECT_TRUE(sink.logs.empty());
}

TEST_F(InstallerTest, AFailedMoveIsReportedAndDropsTheDownload) {
  fs::create_directory(file.localPath);  // a directory can't be replaced by a file
  fs::create_directory(file.localPath + "/inside");
  Write(Download(), "new");
  EXPECT_EQ(Installer(file, progress).Install(Download(), kAddress, true), InstallOutcome::Failed);
  EXPECT_EQ(sink.states, (std::vector<S>{S::Error}));
  // The line, then the rename's cause in the system's words.
  ASSERT_EQ(sink.logs.size(), 1u);
  EXPECT_TRUE(sink.logs[0].starts_with("重命名文件失败 " + ShownPath(Download()) + "原因：本地文件" +
                                       ShownPath(file.localPath) + " 重命名失败（"))
      << sink.logs[0];
  EXPECT_FALSE(fs::exists(Download()));
  EXPECT_TRUE(fs::is_directory(file.localPath + "/inside"));
}

TEST_F(InstallerTest, ATargetInUseThatCannotBeSetAsideStaysAndAsksToCloseTheGame) {
  // Windows: the running game's file could be neither replaced nor renamed
  // aside (os/FileSystem.h RenameFile: EBUSY). A plain download is dropped
  // with its row; a packed one is sound and stays for the next run.
  for (bool packed : {false, true}) {
    SCOPED_TRACE(packed ? "packed" : "plain");
    sink.states.clear();
    sink.logs.clear();
    Write(file.localPath, "old");
    if (packed)
      WritePacked("new");
    else
      Write(Download(), "new");
    file.unzip = packed;
    FileFaults::FailNext(FileCall::Rename, EBUSY);
    EXPECT_EQ(Installer(file, progress).Install(Download(), kAddress, true), InstallOutcome::Failed);
    FileFaults::Reset();
    const std::vector<S> states = packed ? std::vector<S>{S::Unpacking, S::Error} : std::vector<S>{S::Error};
    EXPECT_EQ(sink.states, states);
    EXPECT_EQ(
        sink.logs,
        (std::vector<std::string>{"文件" + ShownPath(file.localPath) + " 正在使用，请关闭游戏后重试！原因：本地文件" +
                                  ShownPath(file.localPath) + " 重命名失败（" + std::strerror(EBUSY) + "）。"}));
    EXPECT_EQ(ReadFile(file.localPath), "old");
    EXPECT_EQ(fs::exists(Download()), packed);
    fs::remove(Download());
  }
}

TEST_F(InstallerTest, APackedFileIsExpandedIntoAMissingOrAnExistingTarget) {
  for (bool existing : {false, true}) {
    sink.states.clear();
    fs::remove(file.localPath);
    if (existing) Write(file.localPath, "old content", 0600);
    WritePacked("expanded content");
    file.unzip = true;
    EXPECT_EQ(Installer(file, progress).Install(Download(), kAddress, true), InstallOutcome::Installed);
    EXPECT_EQ(sink.states, (std::vector<S>{S::Unpacking, S::Unpacked}));
    EXPECT_EQ(ReadFile(file.localPath), "expanded content");
    if (existing) {
      EXPECT_EQ(ModeOf(file.localPath), ModeAsKept(0600));
    }
    EXPECT_FALSE(fs::exists(Download()));
    EXPECT_TRUE(sink.logs.empty());
  }
}

TEST_F(InstallerTest, ACorruptPackedFileFailsAndLeavesTheOldTarget) {
  Write(file.localPath, "old content");
  Write(Download(), std::string("\x10\x00\x00\x00", 4) + "not a zlib stream");
  file.unzip = true;
  EXPECT_EQ(Installer(file, progress).Install(Download(), kAddress, true), InstallOutcome::Rejected);
  EXPECT_EQ(sink.states, (std::vector<S>{S::Unpacking, S::Error}));
  EXPECT_EQ(sink.logs, (std::vector<std::string>{"解压" + ShownPath(Download()) + " 文件失败！"}));
  EXPECT_EQ(ReadFile(file.localPath), "old content");
  // The address served a bad body (Rejected): dropped, so that the next one starts afresh.
  EXPECT_FALSE(fs::exists(Download()));
}

// The manifest's digest names the installed file, so a packed download is
// checked after it is expanded and before it replaces the target.
TEST_F(InstallerTest, APackedFileIsCheckedAgainstTheDigestOfItsExpandedContent) {
  Md5Digest expanded;
  expanded.Update("expanded content", 16);
  std::string digest = expanded.FinalHex();
  for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  file.unzip = true;

  Write(file.localPath, "old content");
  WritePacked("expanded content");
  file.md5 = digest;
  EXPECT_EQ(Installer(file, progress).Install(Download(), kAddress, true), InstallOutcome::Installed);
  EXPECT_EQ(ReadFile(file.localPath), "expanded content");

  sink.states.clear();
  Write(file.localPath, "old content");
  WritePacked("something else");
  EXPECT_EQ(Installer(file, progress).Install(Download(), kAddress, true), InstallOutcome::Rejected);
  EXPECT_EQ(sink.states, (std::vector<S>{S::Unpacking, S::Error}));
  EXPECT_EQ(sink.logs, (std::vector<std::string>{"校验文件" + kAddress + " 失败！"}));
  EXPECT_EQ(ReadFile(file.localPath), "old content");
  EXPECT_FALSE(fs::exists(Download()));  // the next attempt fetches it afresh
}

TEST_F(InstallerTest, APackedFileIsCheckedAgainstTheSha256OfItsExpandedContent) {
  ContentDigests expanded(true);
  expanded.Update("expanded content", 16);
  const DigestTexts digests = expanded.Finish();
  file.unzip = true;
  file.md5 = digests.md5;

  Write(file.localPath, "old content");
  WritePacked("expanded content");
  file.sha256 = std::string(64, 'c');  // the md5 matches, the sha256 does not
  EXPECT_EQ(Installer(file, progress).Install(Download(), kAddress, true), InstallOutcome::Rejected);
  EXPECT_EQ(sink.logs, (std::vector<std::string>{"校验文件" + kAddress + " 失败！"}));
  EXPECT_EQ(ReadFile(file.localPath), "old content");
  EXPECT_FALSE(fs::exists(Download()));
  for (const auto& entry : fs::directory_iterator(temporary.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".unpack-"), std::string::npos) << entry.path();
  }

  WritePacked("expanded content");
  file.sha256 = digests.sha256;
  EXPECT_EQ(Installer(file, progress).Install(Download(), kAddress, true), InstallOutcome::Installed);
  EXPECT_EQ(ReadFile(file.localPath), "expanded content");
}

TEST_F(InstallerTest, AnUncheckedFileIsInstalledButNeitherRegisteredNorStarted) {
  Write(Download(), MarkerScript(PathOf("ran")), 0644);
  file.registerServer = file.execute = true;
  EXPECT_EQ(Installer(file, progress).Install(Download(), kAddress, false), InstallOutcome::Installed);
  EXPECT_TRUE(sink.states.empty());
  EXPECT_EQ(sink.logs, (std::vector<std::string>{"文件" + ShownPath(file.localPath) +
                                                 " 的MD5值无效，无法校验，已安装，但不注册也不运行！"}));
  EXPECT_EQ(ReadFile(file.localPath), MarkerScript(PathOf("ran")));
  EXPECT_EQ(ModeOf(file.localPath) & 0111, 0u);  // never made executable, so never started
}

// The directory sync after the rename fails: the new file is in place, but a
// power loss may bring the old one back, so the install is a failure that
// says so (and the download, used up, is gone).
TEST_F(InstallerTest, AReplaceThatCannotBeMadeDurableFailsWithTheNewFileInPlace) {
  const std::string directory = PathText(temporary.path());
  for (bool packed : {false, true}) {
    SCOPED_TRACE(packed ? "packed" : "plain");
    sink.states.clear();
    sink.logs.clear();
    Write(file.localPath, "old");
    if (packed)
      WritePacked("new");
    else
      Write(Download(), "new");
    file.unzip = packed;
    file.execute = true;
    FileFaults::FailNext(FileCall::SyncDirectory, EIO, directory);
    EXPECT_EQ(Installer(file, progress).Install(Download(), kAddress, true), InstallOutcome::Failed);
    EXPECT_FALSE(FileFaults::Pending());
    FileFaults::Reset();
    EXPECT_EQ(sink.states.back(), S::Error);
    ASSERT_EQ(sink.logs.size(), 1u);
    EXPECT_TRUE(sink.logs[0].starts_with("文件" + ShownPath(file.localPath) +
                                         " 已替换，但未能确保写入磁盘，断电后可能恢复为旧文件！原因：本地文件" +
                                         ShownPath(directory) + " "))
        << sink.logs[0];
    EXPECT_NE(sink.logs[0].find(std::strerror(EIO)), std::string::npos) << sink.logs[0];
    EXPECT_EQ(ReadFile(file.localPath), "new");
    EXPECT_FALSE(fs::exists(Download()));
  }
}

// Once the target holds the new file, what downloads of it left goes: the
// whole-file download an earlier run left beside a delta update, the delta
// beside a whole-file download; a removal that fails is told with its cause.
TEST_F(InstallerTest, ThePartialDownloadGoesOnceTheTargetIsNewAndAFailedRemovalIsTold) {
  Write(file.localPath, "old");
  Write(Download(), std::string(kPartialHeaderBytes, 'x') + "part of a whole-file download");
  Write(PathOf("target.dcw.delta"), "assembled");
  EXPECT_EQ(Installer(file, progress).InstallAs(PathOf("target.dcw.delta"), kAddress, true, /*packed=*/false),
            InstallOutcome::Installed);
  EXPECT_EQ(ReadFile(file.localPath), "assembled");
  EXPECT_FALSE(fs::exists(Download()));
  EXPECT_TRUE(sink.logs.empty());

  // A whole-file download: a delta an earlier run left of the target goes too.
  file.unzip = true;
  WritePacked("expanded");
  Write(PathOf("target.dcw.delta"), "half a delta");
  FileFaults::FailNext(FileCall::Remove, EIO, "target.dcw");
  EXPECT_EQ(Installer(file, progress).Install(Download(), kAddress, true), InstallOutcome::Installed);
  EXPECT_FALSE(FileFaults::Pending());
  FileFaults::Reset();
  EXPECT_EQ(ReadFile(file.localPath), "expanded");
  EXPECT_FALSE(fs::exists(PathOf("target.dcw.delta")));
  ASSERT_EQ(sink.logs.size(), 1u);
  EXPECT_TRUE(sink.logs[0].starts_with("删除文件" + ShownPath(Download()) + " 失败！原因：本地文件" +
                                       ShownPath(Download()) + " "))
      << sink.logs[0];
  EXPECT_NE(sink.logs[0].find(std::strerror(EIO)), std::string::npos) << sink.logs[0];
}

}  // namespace

}  // namespace updater
