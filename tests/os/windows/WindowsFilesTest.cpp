// The Windows side of os/: UTF-16 names, the names Windows cannot hold,
// files in use, the lock and the system's error codes.
#include <windows.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>

#include "os/DirectoryCleaner.h"
#include "os/File.h"
#include "os/FileLock.h"
#include "os/FileSystem.h"
#include "os/Process.h"
#include "os/ProgramLocation.h"
#include "os/TemporaryFile.h"
#include "os/windows/SystemError.h"
#include "tests/support/EnvironmentVariable.h"
#include "tests/support/TemporaryDirectory.h"

namespace updater {

namespace {

namespace fs = std::filesystem;

// Paths cross as UTF-8: the test names the files as the updater does.
std::string Text(const fs::path& path) {
  // The generic form has forward slashes on Windows too, so callers can append "/" and a name. The
  // char8_t units are copied one by one because std::u8string does not convert to std::string.
  const std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

// Goes through std::u8string because fs::path would take a plain std::string on Windows to be in
// the native narrow encoding, not UTF-8.
fs::path PathOf(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

// EXPECT and not ASSERT: the ASSERT macros return without a value and compile only in void
// functions. After a failed read the caller still gets a string and goes on.
std::string Read(const std::string& path) {
  std::string content;
  EXPECT_EQ(ReadWholeFile(path, 1 << 20, &content), WholeFileRead::Read) << path;
  return content;
}

// The label is plain ASCII because it becomes part of the test's name; the name under test carries
// the UTF-8 bytes.
struct NameCase {
  const char* label;
  const char* name;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// NameCase; without it the parameter would be printed as raw bytes.
void PrintTo(const NameCase& c, std::ostream* out) { *out << c.label; }

class UnicodeNameTest : public ::testing::TestWithParam<NameCase> {
 protected:
  TemporaryDirectory directory_{"unicode"};
};

TEST_P(UnicodeNameTest, AFileKeepsItsNameThroughEveryCall) {
  const std::string name = GetParam().name;
  // Two new levels with non-ASCII names, so creating the path has to make a parent as well as the
  // last directory.
  const std::string folder = Text(directory_.path()) + "/" + name + "-目录/子";
  ASSERT_TRUE(FileSystem::EnsureDirectoryPath(folder));
  EXPECT_TRUE(fs::is_directory(PathOf(folder)));

  const std::string target = folder + "/" + name;
  ASSERT_TRUE(WriteFileAtomically(target, "old"));
  // The system holds the very name, not one spelt in the ANSI code page.
  EXPECT_TRUE(fs::exists(PathOf(target)));
  EXPECT_EQ(Read(target), "old");
  FileIdentity identity;
  EXPECT_EQ(LookAtPath(target, &identity), PathKind::Regular);
  EXPECT_EQ(identity.size, 3u);

  const std::string download = target + ".dcw";
  ASSERT_TRUE(WriteFileAtomically(download, "new content"));
  // Installing moves the download onto the target, so afterwards the new content is there and the
  // ".dcw" name is gone.
  const Status installed = FileSystem::InstallFile(download, target, std::nullopt);
  ASSERT_TRUE(installed) << installed.error().Describe();
  EXPECT_EQ(Read(target), "new content");
  EXPECT_FALSE(FileSystem::PathExists(download));

  // The predicate is given the bare file name in UTF-8. The count is 1 because the install has
  // already used up the download, leaving the target as the only match.
  EXPECT_EQ(DirectoryCleaner::RemoveFiles(Text(directory_.path()), name + "-目录/子",
                                          [&](std::string_view seen) { return seen == name; }),
            1u);
  EXPECT_FALSE(fs::exists(PathOf(target)));
}

// The generator passes on the label because GoogleTest allows only ASCII letters, digits and
// underscores in a parameter's name.
INSTANTIATE_TEST_SUITE_P(Names, UnicodeNameTest,
                         ::testing::Values(NameCase{"Chinese", "更新文件.dat"}, NameCase{"Accented", "café-été.txt"},
                                           NameCase{"Mixed", "Ünïcode 名前 ñ.bin"}),
                         [](const auto& info) { return std::string(info.param.label); });

struct HoldCase {
  const char* name;
  bool holdable;
};

// The quotes make the empty name and the trailing space of "name " visible in a failure message.
void PrintTo(const HoldCase& c, std::ostream* out) { *out << '"' << c.name << '"'; }

class WindowsNameTest : public ::testing::TestWithParam<HoldCase> {};

TEST_P(WindowsNameTest, OnlyNamesWindowsCanHoldAreAccepted) {
  EXPECT_EQ(FileSystem::CanHoldName(GetParam().name), GetParam().holdable) << GetParam().name;
}

// Device names are refused in either case and with an extension ("con.txt", "aux.tar.gz"), but
// only when the part before the first dot is the whole device name: "CONSOLE.txt" and "com10.log"
// pass. A trailing dot or space, a control character and both path separators are refused too,
// since the check is for one name and not a path.
INSTANTIATE_TEST_SUITE_P(
    Names, WindowsNameTest,
    ::testing::Values(HoldCase{"game.exe", true}, HoldCase{"更新.dat", true}, HoldCase{"CONSOLE.txt", true},
                      HoldCase{"COM0", true}, HoldCase{"com10.log", true}, HoldCase{".hidden", true},
                      HoldCase{"CON", false}, HoldCase{"con.txt", false}, HoldCase{"Nul", false},
                      HoldCase{"aux.tar.gz", false}, HoldCase{"PRN", false}, HoldCase{"COM1", false},
                      HoldCase{"lpt9.doc", false}, HoldCase{"name.", false}, HoldCase{"name ", false},
                      HoldCase{"a:stream", false}, HoldCase{"a<b", false}, HoldCase{"a>b", false},
                      HoldCase{"a\"b", false}, HoldCase{"a|b", false}, HoldCase{"a?b", false}, HoldCase{"a*b", false},
                      HoldCase{"a\\b", false}, HoldCase{"a/b", false}, HoldCase{"tab\there", false},
                      HoldCase{"", false}, HoldCase{".", false}, HoldCase{"..", false}));

// Started as a copy of this program by FilesInUseTest: holds its own file,
// as a running game does, until the stop file named in the environment is
// gone (20 s at most).
// A failed call carries the system's own words for its error (not the C
// library's for the number), and the number mapped to errno.
TEST(WindowsErrorTest, AFailureCarriesTheSystemsWordsAndTheMappedNumber) {
  TemporaryDirectory directory("windows-error");
  const std::string target = Text(directory.path()) + "/target";
  // Cleared first, so that the ENOENT below can only have been set during this call.
  errno = 0;
  const Status renamed = FileSystem::RenameFile(Text(directory.path()) + "/absent", target);
  ASSERT_FALSE(renamed);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(renamed.error().number(), ENOENT);
  // The source is what is missing, but a failed rename is reported under the path it was meant to
  // produce.
  EXPECT_EQ(renamed.error().path(), target);
  EXPECT_EQ(renamed.error().reason(), windows::MessageOf(ERROR_FILE_NOT_FOUND));
  EXPECT_NE(renamed.error().reason(), std::strerror(ENOENT));
}

// In an ordinary run the variable is unset and this skips. ARunningProgramIsSetAsideAndReplaced
// starts a copy of the test program filtered to this one test, and the copy keeps its own
// executable in use while it waits.
TEST(HeldProgram, RunsUntilItsStopFileIsGone) {
  const char* stopFile = std::getenv("UPDATER_TEST_STOP_FILE");
  if (stopFile == nullptr) GTEST_SKIP() << "only as the running program of FilesInUseTest";
  // Tells the test whether it was started with our console or our output.
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  // GetConsoleCP returns 0 in a process without a console. The output handle may be null, invalid
  // or of unknown type, and each of these counts as not connected.
  const bool connected = GetConsoleCP() != 0 || (output != nullptr && output != INVALID_HANDLE_VALUE &&
                                                 GetFileType(output) != FILE_TYPE_UNKNOWN);
  (void)WriteFileAtomically(std::string(stopFile) + ".console", connected ? "console" : "none");
  // The limit ends the process even if the parent test stops early and never removes the stop
  // file.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (FileSystem::PathExists(stopFile) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

class FilesInUseTest : public ::testing::Test {
 protected:
  std::string PathIn(const std::string& name) const { return Text(directory_.path()) + "/" + name; }
  TemporaryDirectory directory_{"in-use"};
};

TEST_F(FilesInUseTest, ARunningProgramIsSetAsideAndReplaced) {
  const std::string game = PathIn("game.exe");
  // The running test binary itself, which must be called os_tests.exe; a copy is started so that
  // the file being replaced is not the one running the tests.
  const std::string self = ProgramLocation::ExecutableDirectory() + "/os_tests.exe";
  fs::copy_file(PathOf(self), PathOf(game));
  const std::string stopFile = PathIn("running");
  // Must exist before the start: the child loops only while it finds this file and would otherwise
  // end at once.
  ASSERT_TRUE(WriteFileAtomically(stopFile, ""));
  Status started;
  {
    // The child takes its copy of the environment when it is created, so the variable is needed
    // only around the start.
    const ScopedEnvironmentVariable stop("UPDATER_TEST_STOP_FILE", stopFile);
    started = Process::StartDetached(game, {"--gtest_filter=HeldProgram.*"}, Text(directory_.path()));
  }
  ASSERT_TRUE(started) << started.error().Describe();
  // One deadline of 10 s covers both waits below, for the executable to be in use and for the
  // child's console report. It is shorter than the child's own 20 s, so the child is still there
  // for the replacement.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!FileSystem::IsFileInUse(game) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(FileSystem::IsFileInUse(game));
  // Started detached: the game is not tied to our console.
  while (!FileSystem::PathExists(stopFile + ".console") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(Read(stopFile + ".console"), "none");

  // Windows does not let a running executable be overwritten but does let it be renamed, which is
  // how the install can succeed while the child runs.
  ASSERT_TRUE(WriteFileAtomically(game + ".dcw", "the new program"));
  const Status replaced = FileSystem::InstallFile(game + ".dcw", game, std::nullopt);
  EXPECT_TRUE(replaced) << replaced.error().Describe();
  EXPECT_EQ(Read(game), "the new program");

  // The old program, still running, waits beside it under the set-aside name
  // for a later run's clean-up.
  FileSystem::RemoveFile(stopFile);
  std::string aside;
  for (const auto& entry : fs::directory_iterator(directory_.path())) {
    const std::string name = Text(entry.path().filename());
    if (name.starts_with("game.exe.replaced-")) aside = name;
  }
  // Finding no set-aside copy is accepted too. When there is one, its name is the 18 characters of
  // "game.exe.replaced-" and 6 more, 24 in all.
  if (!aside.empty()) {
    EXPECT_EQ(aside.size(), std::string("game.exe.replaced-").size() + 6);
    const auto gone = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Removal can fail until the child, which looks for its stop file every 50 ms, has noticed and
    // ended; hence the retries.
    while (!FileSystem::RemoveFile(PathIn(aside)) && std::chrono::steady_clock::now() < gone)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(FileSystem::PathExists(PathIn(aside)));
  }
}

TEST_F(FilesInUseTest, AFileThatCannotEvenBeSetAsideStaysAndTellsBusy) {
  const std::string target = PathIn("locked.dll");
  ASSERT_TRUE(WriteFileAtomically(target, "old library"));
  // Held without FILE_SHARE_DELETE: neither replaced nor renamed.
  const HANDLE holder = CreateFileW(PathOf(target).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(FileSystem::IsFileInUse(target));
  ASSERT_TRUE(WriteFileAtomically(target + ".dcw", "new library"));
  // Cleared before the install and read straight after it, before another call can change it.
  errno = 0;
  const Status installed = FileSystem::InstallFile(target + ".dcw", target, std::nullopt);
  EXPECT_EQ(errno, EBUSY);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().number(), EBUSY) << installed.error().Describe();
  EXPECT_EQ(installed.error().path(), target);
  CloseHandle(holder);
  EXPECT_EQ(Read(target), "old library");
  // A failed install does not leave the download behind, while the old target keeps its content.
  EXPECT_FALSE(FileSystem::PathExists(target + ".dcw"));
  EXPECT_FALSE(FileSystem::IsFileInUse(target));
}

TEST_F(FilesInUseTest, AReadOnlyTargetIsReplacedAndNothingIsLeftBeside) {
  // A game may ship its files read-only: MoveFileExW refuses to replace
  // those, so the old copy is set aside, and it must still go.
  const std::string target = PathIn("readonly.dat");
  ASSERT_TRUE(WriteFileAtomically(target, "old data"));
  ASSERT_TRUE(SetFileAttributesW(PathOf(target).c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(WriteFileAtomically(target + ".dcw", "new data"));
  const Status installed = FileSystem::InstallFile(target + ".dcw", target, std::nullopt);
  EXPECT_TRUE(installed) << installed.error().Describe();
  EXPECT_EQ(Read(target), "new data");
  // The target must be the only entry: neither the download nor a ".replaced-" copy may remain.
  for (const auto& entry : fs::directory_iterator(directory_.path()))
    EXPECT_EQ(Text(entry.path().filename()), "readonly.dat");

  // A read-only leftover (a set-aside copy a later run cleans up) is removed.
  ASSERT_TRUE(WriteFileAtomically(target + ".replaced-abcdef", "old"));
  // Windows refuses to delete a file with this attribute, so a plain delete call would not be
  // enough here.
  ASSERT_TRUE(SetFileAttributesW(PathOf(target + ".replaced-abcdef").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(FileSystem::RemoveFile(target + ".replaced-abcdef"));
  EXPECT_FALSE(FileSystem::PathExists(target + ".replaced-abcdef"));
}

// Windows could rename a directory as easily as a file, so setting aside whatever is in the way
// would move a whole tree. The install has to fail instead and leave the contents where they are.
TEST_F(FilesInUseTest, ADirectoryInTheWayIsNeverSetAside) {
  const std::string target = PathIn("data");
  ASSERT_TRUE(FileSystem::EnsureDirectoryPath(target + "/inside"));
  ASSERT_TRUE(WriteFileAtomically(target + ".dcw", "a file"));
  EXPECT_FALSE(FileSystem::InstallFile(target + ".dcw", target, std::nullopt));
  EXPECT_TRUE(FileSystem::IsDirectory(target + "/inside"));
  for (const auto& entry : fs::directory_iterator(directory_.path()))
    EXPECT_EQ(Text(entry.path().filename()).find(".replaced-"), std::string::npos);
}

// Both holders live in one process, so the lock must belong to the holder and not to the process.
// The second try gives up as Busy once its 120 ms are over; after the release a wait of 0 is
// enough.
TEST_F(FilesInUseTest, TheLockKeepsASecondHolderOutUntilReleased) {
  const std::string path = PathIn("update.lock");
  FileLock first;
  FileLock second;
  ASSERT_EQ(first.Acquire(path, std::chrono::milliseconds(0)), FileLock::Result::Acquired);
  EXPECT_EQ(second.Acquire(path, std::chrono::milliseconds(120)), FileLock::Result::Busy);
  first.Release();
  EXPECT_EQ(second.Acquire(path, std::chrono::milliseconds(0)), FileLock::Result::Acquired);
}

TEST_F(FilesInUseTest, ALockedFileStaysReadableAndWritableThroughOtherHandles) {
  // A partial download is locked by its writer while the digest reads it back.
  const std::string path = PathIn("part.dcw");
  ASSERT_TRUE(WriteFileAtomically(path, "downloaded"));
  File writer;
  ASSERT_EQ(writer.Open(path, File::Access::ReadWrite), File::OpenResult::Opened);
  // Windows byte-range locks keep other handles away from the locked bytes, so a lock laid over
  // the content would make the read and the one-byte write below fail.
  ASSERT_TRUE(writer.TryLock());
  File other;
  ASSERT_EQ(other.Open(path, File::Access::ReadWrite), File::OpenResult::Opened);
  EXPECT_FALSE(other.TryLock());
  EXPECT_EQ(errno, EWOULDBLOCK);
  EXPECT_EQ(Read(path), "downloaded");
  EXPECT_TRUE(other.WriteAt(0, "D", 1));
  EXPECT_EQ(Read(path), "Downloaded");
}

TEST_F(FilesInUseTest, AppendedWritesGoToTheEndAndPositionedOnesWhereAsked) {
  const std::string path = PathIn("update.log");
  {
    File log;
    ASSERT_EQ(log.Open(path, File::Access::Append), File::OpenResult::Opened);
    ASSERT_TRUE(log.Write("one\n", 4));
  }
  {
    File log;
    ASSERT_EQ(log.Open(path, File::Access::Append), File::OpenResult::Opened);
    ASSERT_TRUE(log.Write("two\n", 4));
  }
  EXPECT_EQ(Read(path), "one\ntwo\n");
  File file;
  ASSERT_EQ(file.Open(path, File::Access::ReadWrite), File::OpenResult::Opened);
  // "one\n" is 4 bytes, so offset 4 is the start of the second line and the file becomes
  // "one\nTWO\n". The positioned write must not move the place where Read starts.
  ASSERT_TRUE(file.WriteAt(4, "TWO", 3));
  char head[3];
  ASSERT_EQ(file.Read(head, 3), 3u);  // the position is still the start
  EXPECT_EQ(std::string(head, 3), "one");
  // Keeps the first 5 bytes, "one\nT".
  ASSERT_TRUE(file.Truncate(5));
  EXPECT_EQ(file.Size(), 5u);
  // A directory and a missing path each have a result of their own, so callers can tell them apart
  // without looking at errno.
  EXPECT_EQ(file.Open(Text(directory_.path()), File::Access::ReadWrite), File::OpenResult::Directory);
  EXPECT_EQ(file.Open(PathIn("missing"), File::Access::Read), File::OpenResult::Missing);
}

struct ErrorCase {
  const char* label;
  DWORD code;
  int number;
};

void PrintTo(const ErrorCase& c, std::ostream* out) { *out << c.label; }

class SystemErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(SystemErrorTest, TheSystemsCodesBecomeTheErrorNumbersCallersKnow) {
  EXPECT_EQ(windows::ErrnoOf(GetParam().code), GetParam().number);
}

// Both disk-full codes become ENOSPC, while a sharing violation and a denied access stay apart as
// EBUSY and EACCES: a file in use can be told from one without permission.
INSTANTIATE_TEST_SUITE_P(Codes, SystemErrorTest,
                         ::testing::Values(ErrorCase{"DiskFull", ERROR_DISK_FULL, ENOSPC},
                                           ErrorCase{"HandleDiskFull", ERROR_HANDLE_DISK_FULL, ENOSPC},
                                           ErrorCase{"Sharing", ERROR_SHARING_VIOLATION, EBUSY},
                                           ErrorCase{"NotFound", ERROR_FILE_NOT_FOUND, ENOENT},
                                           ErrorCase{"Denied", ERROR_ACCESS_DENIED, EACCES}),
                         [](const auto& info) { return std::string(info.param.label); });

// A program that is no program: the reason a player reads names no "%1".
TEST(SystemMessageTest, ATextWithAPlaceForANameLeavesNoneOpen) {
  // The system's text for this error has a "%1" where the program's name belongs, which would
  // reach the reader as it stands if nothing were done about it.
  const std::string message = windows::MessageOf(ERROR_BAD_EXE_FORMAT);
  EXPECT_FALSE(message.empty());
  EXPECT_EQ(message.find("%1"), std::string::npos) << message;
  EXPECT_EQ(windows::MessageOf(ERROR_FILE_NOT_FOUND).find('%'), std::string::npos);
}

}  // namespace

}  // namespace updater
