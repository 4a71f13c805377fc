#include "engine/install/Installer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#ifndef _WIN32
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>

#include "engine/digest/ContentDigests.h"
#include "engine/digest/Md5Digest.h"
#include "engine/install/PackedFile.h"
#include "engine/task/TaskProgress.h"
#include "os/FileFaults.h"
#include "tests/support/FileContents.h"
#include "tests/support/TemporaryDirectory.h"

#ifndef _WIN32
// The process's environment, for the spawned programs.
extern char** environ;
#endif

namespace updater {

namespace {

#ifndef _WIN32
// PATH begins with `directory` while it lives, so a stand-in program there is
// the one found.
class StandInPath {
 public:
  explicit StandInPath(const std::string& directory) {
    const char* path = std::getenv("PATH");
    saved_ = path != nullptr ? path : "";
    ::setenv("PATH", (directory + ":" + saved_).c_str(), 1);
  }
  ~StandInPath() { ::setenv("PATH", saved_.c_str(), 1); }

 private:
  std::string saved_;
};
#endif

// Permission bits, execute bits, shell scripts and shared objects are POSIX's:
// the tests of them skip on Windows.
#ifdef _WIN32
#define SKIP_ON_WINDOWS(what) GTEST_SKIP() << what << " (POSIX only)"
#else
#define SKIP_ON_WINDOWS(what) static_cast<void>(0)
#endif

namespace fs = std::filesystem;
using S = DownloadState;

// Where the download came from: the digest mismatch names it.
const std::string kAddress = "http://127.0.0.1:8080/target";

class RecordingSink final : public TaskProgress::Listener {
 public:
  void Reported(const TaskReport& report) override {
    std::lock_guard<std::mutex> lock(mutex_);
    states.push_back(report.state);
  }
  void Logged(Message text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    logs.push_back(text.In(kDefaultLanguage));
  }
  std::vector<S> states;
  std::vector<std::string> logs;

 private:
  std::mutex mutex_;
};

class InstallerTest : public testing::Test {
 protected:
  void SetUp() override {
    file.localPath = PathOf("target");
    progress.SetListener(&sink);
  }
  std::string PathOf(const std::string& name) const { return temporary.File(name); }
  std::string Download() const { return file.localPath + ".dcw"; }
  // `mode`: the file's permission bits, where the system has them.
  static void Write(const std::string& path, const std::string& data, [[maybe_unused]] mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary) << data;
#ifndef _WIN32
    chmod(path.c_str(), mode);
#endif
  }
#ifndef _WIN32
  static mode_t ModeOf(const std::string& path) {
    struct stat status {};
    stat(path.c_str(), &status);
    return status.st_mode & 07777;
  }
#endif
  // The download in packed form.
  void WritePacked(const std::string& content) {
    Write(PathOf("plain-source"), content);
    PackError error;
    ASSERT_TRUE(PackFile(PathOf("plain-source"), Download(), &error)) << error.reason;
  }
  // A script that records that it ran, in `marker`.
  static std::string MarkerScript(const std::string& marker) {
    return "#!/bin/sh\necho ran > '" + marker + ".tmp'\nmv '" + marker + ".tmp' '" + marker + "'\n";
  }
  static bool Appears(const std::string& path) {
    for (int i = 0; i < 500; ++i) {
      if (fs::exists(path)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // A shared library whose DllRegisterServer writes `marker` and returns `result`
  // (or one without the export), built with the system's C compiler.
  std::string BuildLibrary(const std::string& name, const std::string& result, const std::string& marker,
                           bool withExport = true) {
    const std::string source = PathOf(name + ".c");
    Write(source, std::string("#include <stdio.h>\n") + (withExport ? "" : "static ") +
                      "int DllRegisterServer(void) {\n"
                      "  FILE* f = fopen(\"" + marker + "\", \"w\");\n"
                      "  if (f) { fputs(\"registered\", f); fclose(f); }\n"
                      "  return (int)(" + result + ");\n"
                      "}\n"
                      "int Unused(void) { return DllRegisterServer(); }\n");
    const std::string library = PathOf(name + ".so");
    const std::string command = "cc -shared -fPIC -o '" + library + "' '" + source + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return library;
  }

  TemporaryDirectory temporary{"installer-test"};
  RecordingSink sink;
  InstallRequest file;
  TaskProgress progress;
};

TEST_F(InstallerTest, APlainFileReplacesTheTargetAndKeepsItsPermissions) {
  Write(file.localPath, "old", 0640);
  Write(Download(), "new", 0600);
  EXPECT_EQ(Installer(file, progress).Install(Download(), kAddress, true), 1);
  EXPECT_EQ(ReadFile(file.localPath), "new");
#ifndef _WIN32
  EXPECT_EQ(ModeOf(file.localPath), 0640u);
#endif
  EXPECT_FALSE(fs::exists(Download()));
  EXPECT_TRUE(sink.states.empty());  // the move stores no state of its own
  EXPECT_TRUE(sink.logs.empty());
}

TEST_F(InstallerTest, AFailedMoveIsReportedAndDropsTheDownload) {
  fs::create_directory(file.localPath);  // a directory can't be replaced by a file
  fs::create_directory(file.localPath + "/inside");
  Write(Download(), "new");
  EXPECT_EQ(Installer(file, progress).Install(Download(), kAddress, true), 0);
  EXPECT_EQ(sink.states, (std::vector<S>{S::Error}));
  // The line, then the rename's cause in the system's words.
  ASSERT_EQ(sink.logs.size(), 1u);
  EXPECT_TRUE(sink.logs[0].starts_with("重命名文件失败 " + Download() + "原因：本地文件" + file.localPath + " 重命名失败（"))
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
    if (packed) WritePacked("new");
    else Write(Download(), "new");
    file.unzip = packed;
    FileFaults::FailNext(FileCall::Rename, EBUSY);
    EXPECT_EQ(Installer(file, progress).Install(Download(), kAddress, true), 0);
    FileFaults::Reset();
    const std::vector<S> states = packed ? std::vector<S>{S::Unpacking, S::Error} : std::vector<S>{S::Error};
    EXPECT_EQ(sink.states, states);
    EXPECT_EQ(sink.logs, (std::vector<std::string>{"文件" + file.localPath + " 正在使用，请关闭游戏后重试！原因：本地文件" +
                                                   file.localPath + " 重命名失败（" + std::strerror(EBUSY) + "）。"}));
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
    EXPECT_EQ(Installer(file, progress).Install(Download(), kAddress, true), 1);
    EXPECT_EQ(sink.states, (std::vector<S>{S::Unpacking, S::Unpacked}));
    EXPECT_EQ(ReadFile(file.localPath), "expanded content");
#ifndef _WIN32
    if (existing) {
      EXPECT_EQ(ModeOf(file.localPath), 0600u);
    }
#endif
    EXPECT_FALSE(fs::exists(Download()));
    EXPECT_TRUE(sink.logs.empty());
  }
}

// On Windows: tests/engine/install/windows/InstallerInUseTest.cpp.
TEST_F(InstallerTest, APackedTargetInUseByAnotherProcessIsLeftAlone) {
#ifdef _WIN32
  GTEST_SKIP() << "a shell holding the file open (posix_spawn); Windows has its own test of a held target";
#else
  Write(file.localPath, "old content");
  WritePacked("expanded content");
  file.unzip = true;
  // A child holds the target open until it is killed.
  std::vector<std::string> words = {"/bin/sh", "-c", "exec 3<\"$1\"; echo > \"$1.held\"; exec sleep 30", "sh",
                                    file.localPath};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, "/bin/sh", nullptr, nullptr, argv.data(), environ), 0);
  const bool held = Appears(file.localPath + ".held");
  std::int32_t result = -1;
  if (held) result = Installer(file, progress).Install(Download(), kAddress, true);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);

  ASSERT_TRUE(held);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(sink.states, (std::vector<S>{S::Error}));
  EXPECT_EQ(sink.logs, (std::vector<std::string>{"解压" + Download() + " 文件失败,进程被占用！"}));
  EXPECT_EQ(ReadFile(file.localPath), "old content");
  EXPECT_TRUE(fs::exists(Download()));
#endif
}

TEST_F(InstallerTest, ACorruptPackedFileFailsAndLeavesTheOldTarget) {
  Write(file.localPath, "old content");
  Write(Download(), std::string("\x10\x00\x00\x00", 4) + "not a zlib stream");
  file.unzip = true;
  bool rejected = false;
  EXPECT_EQ(Installer(file, progress).Install(Download(), kAddress, true, &rejected), 0);
  EXPECT_EQ(sink.states, (std::vector<S>{S::Unpacking, S::Error}));
  EXPECT_EQ(sink.logs, (std::vector<std::string>{"解压" + Download() + " 文件失败！"}));
  EXPECT_EQ(ReadFile(file.localPath), "old content");
  // The address served a bad body: dropped, so that the next one starts afresh.
  EXPECT_TRUE(rejected);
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
  EXPECT_EQ(Installer(file, progress).Install(Download(), kAddress, true), 1);
  EXPECT_EQ(ReadFile(file.localPath), "expanded content");

  sink.states.clear();
  Write(file.localPath, "old content");
  WritePacked("something else");
  bool rejected = false;
  EXPECT_EQ(Installer(file, progress).Install(Download(), kAddress, true, &rejected), 0);
  EXPECT_TRUE(rejected);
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
  EXPECT_EQ(Installer(file, progress).Install(Download(), kAddress, true), 0);
  EXPECT_EQ(sink.logs, (std::vector<std::string>{"校验文件" + kAddress + " 失败！"}));
  EXPECT_EQ(ReadFile(file.localPath), "old content");
  EXPECT_FALSE(fs::exists(Download()));
  for (const auto& entry : fs::directory_iterator(temporary.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".unpack-"), std::string::npos) << entry.path();
  }

  WritePacked("expanded content");
  file.sha256 = digests.sha256;
  EXPECT_EQ(Installer(file, progress).Install(Download(), kAddress, true), 1);
  EXPECT_EQ(ReadFile(file.localPath), "expanded content");
}

TEST_F(InstallerTest, RegisterCallsDllRegisterServerAndReportsOnlyFailures) {
  SKIP_ON_WINDOWS("shared objects built with the system's cc");
  const std::string marker = PathOf("registered");
  struct Case {
    std::string name;
    std::string result;
    bool withExport;
    bool expected;
    bool runs;
    std::string message;  // after the path
  };
  for (const Case& c : {Case{"good", "0", true, true, true, ""},
                        Case{"positive", "1", true, true, true, ""},
                        Case{"failing", "0x80004005", true, false, true,
                             " 文件的时候，发生错误，但是无法获取错误信息，错误代码为：x80004005"},
                        Case{"no-export", "0", false, false, false, ""}}) {
    const std::string library = BuildLibrary(c.name, c.result, marker, c.withExport);
    fs::remove(marker);
    sink.logs.clear();
    EXPECT_EQ(Installer(file, progress).RegisterComLibrary(library), c.expected) << c.name;
    EXPECT_EQ(fs::exists(marker), c.runs) << c.name;
    EXPECT_EQ(sink.logs, c.message.empty() ? std::vector<std::string>{}
                                           : std::vector<std::string>{"注册" + library + c.message})
        << c.name;
  }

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
  SKIP_ON_WINDOWS("shared objects built with the system's cc");
  const std::string marker = PathOf("registered");
  fs::rename(BuildLibrary("component", "0", marker), Download());
  file.registerServer = true;
  EXPECT_EQ(Installer(file, progress).Install(Download(), kAddress, true), 1);
  EXPECT_EQ(sink.states, (std::vector<S>{S::Registering, S::Registered}));
  EXPECT_TRUE(fs::exists(marker));
  EXPECT_TRUE(sink.logs.empty());
}

TEST_F(InstallerTest, AFileMarkedForExecutionWithAnExecuteBitIsStarted) {
  SKIP_ON_WINDOWS("execute bits and a shell script");
#ifndef _WIN32
  const std::string marker = PathOf("ran");
  Write(Download(), MarkerScript(marker), 0600);
  file.execute = true;
  file.mode = 0755;
  EXPECT_EQ(Installer(file, progress).Install(Download(), kAddress, true), 1);
  EXPECT_EQ(sink.states, (std::vector<S>{S::Installing, S::Installed}));
  EXPECT_EQ(ModeOf(file.localPath), 0755u);
  EXPECT_TRUE(Appears(marker));
#endif
}

// `execute` on a file without an execute bit (a document, or a script the
// release did not mark as a program): it goes to the desktop's opener, a
// stand-in xdg-open first on PATH here, and is neither run nor made executable.
TEST_F(InstallerTest, AFileMarkedForExecutionWithoutAnExecuteBitIsOpenedNotRun) {
  SKIP_ON_WINDOWS("execute bits and xdg-open");
#ifndef _WIN32
  fs::create_directory(PathOf("bin"));
  const std::string opened = PathOf("opened");
  Write(PathOf("bin/xdg-open"), "#!/bin/sh\necho \"$@\" > '" + opened + ".tmp'\nmv '" + opened + ".tmp' '" + opened + "'\n",
        0755);
  const std::string marker = PathOf("ran");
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
      StandInPath path(PathOf("bin"));
      EXPECT_EQ(Installer(file, progress).Install(Download(), kAddress, true), 1);
    }
    EXPECT_EQ(sink.states.back(), S::Installed);
    ASSERT_TRUE(Appears(opened));
    EXPECT_EQ(ReadFile(opened), file.localPath + "\n");
    EXPECT_EQ(ModeOf(file.localPath), c.expected);
    EXPECT_EQ(ReadFile(file.localPath), MarkerScript(marker));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(marker));  // never executed
#endif
}

TEST_F(InstallerTest, AllThreeStepsRunInOrder) {
  SKIP_ON_WINDOWS("execute bits and a shell script");
  const std::string marker = PathOf("ran");
  WritePacked(MarkerScript(marker));
  file.unzip = file.registerServer = file.execute = true;
  file.mode = 0700;
  EXPECT_EQ(Installer(file, progress).Install(Download(), kAddress, true), 1);
  EXPECT_EQ(sink.states, (std::vector<S>{S::Unpacking, S::Unpacked, S::Registering, S::Registered, S::Installing,
                                         S::Installed}));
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

void PrintTo(const ModeCase& c, std::ostream* out) { *out << c.name; }

class InstallerModeTest : public InstallerTest, public testing::WithParamInterface<ModeCase> {};

TEST_P(InstallerModeTest, InstalledFileGetsTheRightMode) {
  SKIP_ON_WINDOWS("permission bits");
#ifndef _WIN32
  const ModeCase& c = GetParam();
  if (c.oldTarget) Write(file.localPath, "old", *c.oldTarget);
  if (c.packed) {
    WritePacked("new content");
  } else {
    Write(Download(), "new content", 0600);
  }
  file.unzip = c.packed;
  file.mode = c.manifestMode;
  EXPECT_EQ(Installer(file, progress).Install(Download(), kAddress, true), 1);
  EXPECT_EQ(ReadFile(file.localPath), "new content");
  EXPECT_EQ(ModeOf(file.localPath), c.expected);
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Modes, InstallerModeTest,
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

TEST_F(InstallerTest, AnUncheckedFileIsInstalledButNeitherRegisteredNorStarted) {
  Write(Download(), MarkerScript(PathOf("ran")), 0644);
  file.registerServer = file.execute = true;
  EXPECT_EQ(Installer(file, progress).Install(Download(), kAddress, false), 1);
  EXPECT_TRUE(sink.states.empty());
  EXPECT_EQ(sink.logs,
            (std::vector<std::string>{"文件" + file.localPath + " 的MD5值无效，无法校验，已安装，但不注册也不运行！"}));
  EXPECT_EQ(ReadFile(file.localPath), MarkerScript(PathOf("ran")));
#ifndef _WIN32
  EXPECT_EQ(ModeOf(file.localPath) & 0111, 0u);  // never made executable, so never started
#endif
}

}  // namespace

}  // namespace updater
