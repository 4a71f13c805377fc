#include "os/FileSystem.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "tests/support/FileContents.h"
#include "tests/support/TemporaryDirectory.h"

// The process's environment, for the spawned programs.
extern char** environ;

namespace updater {

namespace {

namespace fs = std::filesystem;

class FileSystemTest : public testing::Test {
 protected:
  std::string PathOf(const std::string& name) const { return temporary.File(name); }

  void Write(const std::string& path, const std::string& content, mode_t mode) {
    std::ofstream(path, std::ios::binary) << content;
    // Set explicitly because the umask affects the mode of a new file, and an existing one would
    // keep its old mode.
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  }
  static mode_t ModeOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so a leftover 04000 would
    // be noticed.
    return status.st_mode & 07777;
  }

  TemporaryDirectory temporary{"filesystem-test"};
};

TEST_F(FileSystemTest, EnsureDirectoryPathMakesEveryLevelAndRefusesAFileInTheWay) {
  // An empty path names nothing to make and counts as success.
  EXPECT_TRUE(FileSystem::EnsureDirectoryPath(""));
  EXPECT_TRUE(FileSystem::EnsureDirectoryPath(PathOf("a/b/c/")));
  EXPECT_TRUE(FileSystem::IsDirectory(PathOf("a/b/c")));
  EXPECT_TRUE(FileSystem::EnsureDirectoryPath(PathOf("a/b")));  // existing, no trailing "/"
  Write(PathOf("file"), "x", 0644);
  // A regular file blocks the path both as a middle level and, in the next check, as the last one.
  EXPECT_FALSE(FileSystem::EnsureDirectoryPath(PathOf("file/sub/")));
  EXPECT_FALSE(FileSystem::EnsureDirectoryPath(PathOf("file")));
}

TEST_F(FileSystemTest, InstallFileGivesTheModeAskedForOrKeepsTheTargetsAndNeverAddsExecute) {
  struct Case {
    bool targetExists;
    mode_t targetMode;
    mode_t sourceMode;
    std::optional<std::uint32_t> mode;
    mode_t expected;
  };
  for (const Case& c : {Case{true, 0600, 0644, std::nullopt, 0600}, Case{true, 0755, 0600, std::nullopt, 0755},
                        Case{true, 04755, 0600, std::nullopt, 0755},  // set-id is never carried over
                        Case{true, 0644, 0600, 0755, 0755}, Case{true, 0755, 0600, 0640, 0640},
                        Case{false, 0, 0640, std::nullopt, 0644}, Case{false, 0, 0600, 0750, 0750},
                        Case{false, 0, 0755, std::nullopt, 0644}}) {
    const std::string source = PathOf("new.dcw");
    const std::string target = PathOf("target");
    FileSystem::RemoveFile(target);
    if (c.targetExists) Write(target, "old", c.targetMode);
    Write(source, "new", c.sourceMode);
    const Status installed = FileSystem::InstallFile(source, target, c.mode);
    ASSERT_TRUE(installed) << installed.error().Describe();
    EXPECT_EQ(ReadFile(target), "new");
    EXPECT_FALSE(FileSystem::PathExists(source));
    EXPECT_EQ(ModeOf(target), c.expected) << std::oct << c.targetMode << " " << c.sourceMode;
  }
}

TEST_F(FileSystemTest, AFailedReplaceLeavesTheTargetAsItWas) {
  const std::string target = PathOf("target");
  Write(target, "old", 0644);
  const Status missing = FileSystem::InstallFile(PathOf("missing"), target, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().number(), ENOENT);
  EXPECT_EQ(missing.error().path(), PathOf("missing"));
  EXPECT_EQ(ReadFile(target), "old");

  Write(PathOf("source"), "new", 0644);
  ASSERT_TRUE(FileSystem::EnsureDirectoryPath(PathOf("dir/inside/")));
  EXPECT_FALSE(FileSystem::InstallFile(PathOf("source"), PathOf("dir"), std::nullopt));
  EXPECT_TRUE(FileSystem::IsDirectory(PathOf("dir/inside")));
}

TEST_F(FileSystemTest, RemoveFileAndPathQueries) {
  Write(PathOf("f"), "x", 0644);
  EXPECT_TRUE(FileSystem::PathExists(PathOf("f")));
  EXPECT_FALSE(FileSystem::IsDirectory(PathOf("f")));
  EXPECT_TRUE(FileSystem::IsDirectory(temporary.path().string()));
  EXPECT_TRUE(FileSystem::RemoveFile(PathOf("f")));
  EXPECT_FALSE(FileSystem::PathExists(PathOf("f")));
  EXPECT_TRUE(FileSystem::RemoveFile(PathOf("f")));  // already gone
  EXPECT_FALSE(FileSystem::RemoveFile(temporary.path().string()));
}

// A child process that holds the file in one way, until it is killed.
class Holder {
 public:
  explicit Holder(const std::string& script, const std::string& file) {
    // After the -c script, "sh" becomes $0 and the file $1, so the path needs no quoting inside
    // the script text.
    std::vector<std::string> words = {"/bin/sh", "-c", script, "sh", file};
    std::vector<char*> argv;
    // argv points into the strings of words, so words must not change until the spawn is done.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    started_ = posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, argv.data(), environ) == 0;
  }
  ~Holder() { Stop(); }
  // Once waitpid returns, the process is gone along with its descriptors and mappings, so a caller
  // can check the file at once. Clearing started_ keeps the destructor from signalling a process
  // id that may have been reused.
  void Stop() {
    if (!started_) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    started_ = false;
  }
  bool started() const { return started_; }

 private:
  pid_t pid_ = 0;
  bool started_ = false;
};

// A spawn returns before the script has opened or mapped the file, so the answer is polled for up
// to about 5 seconds.
bool BecomesInUse(const std::string& path) {
  for (int i = 0; i < 500; ++i) {
    if (FileSystem::IsFileInUse(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST_F(FileSystemTest, AFileIsInUseWhileAnotherProcessHoldsOpensMapsOrRunsIt) {
  // A copy of a real library (to be mapped) and of a real program (to be run).
  const std::string library = PathOf("mapped.so");
  fs::copy_file("/lib/x86_64-linux-gnu/libz.so.1", library);
  const std::string program = PathOf("sleeper");
  fs::copy_file("/bin/sleep", program);
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  const std::string plain = PathOf("plain");
  Write(plain, "data", 0644);

  struct Case {
    const char* how;
    std::string file;
    std::string script;  // $1 is the file
  };
  for (const Case& c :
       {Case{"open", plain, "exec 3<\"$1\"; exec sleep 30"},
        Case{"open for writing", plain, "exec 3>>\"$1\"; exec sleep 30"},
        Case{"mapped", library, "LD_PRELOAD=\"$1\" exec sleep 30"}, Case{"running", program, "exec \"$1\" 30"}}) {
    EXPECT_FALSE(FileSystem::IsFileInUse(c.file)) << c.how;
    Holder holder(c.script, c.file);
    ASSERT_TRUE(holder.started());
    EXPECT_TRUE(BecomesInUse(c.file)) << c.how;
    holder.Stop();
    EXPECT_FALSE(FileSystem::IsFileInUse(c.file)) << c.how;
  }
}

TEST_F(FileSystemTest, OurOwnDescriptorsAndMissingFilesAreNotInUse) {
  const std::string plain = PathOf("plain");
  Write(plain, "data", 0644);
  // Stays open to the end of the test, so this process does hold the file when the question is
  // asked.
  std::ifstream ours(plain);
  ASSERT_TRUE(ours.is_open());
  EXPECT_FALSE(FileSystem::IsFileInUse(plain));
  EXPECT_FALSE(FileSystem::IsFileInUse(PathOf("missing")));
}

TEST_F(FileSystemTest, SetModeChangesTheFileItselfButNeverThroughALink) {
  Write(PathOf("program"), "x", 0644);
  EXPECT_TRUE(FileSystem::SetMode(PathOf("program"), 0755));
  EXPECT_EQ(ModeOf(PathOf("program")), 0755u);
  // The new mode replaces the old one whole: from 04755 to 0700 the set-id bit goes too.
  Write(PathOf("setid"), "x", 04755);
  EXPECT_TRUE(FileSystem::SetMode(PathOf("setid"), 0700));
  EXPECT_EQ(ModeOf(PathOf("setid")), 0700u);

  Write(PathOf("elsewhere"), "x", 0600);
  ASSERT_EQ(::symlink(PathOf("elsewhere").c_str(), PathOf("link").c_str()), 0);
  EXPECT_FALSE(FileSystem::SetMode(PathOf("link"), 0777));
  // The link's target keeps 0600, so the refused call did not change it on the way.
  EXPECT_EQ(ModeOf(PathOf("elsewhere")), 0600u);
  EXPECT_FALSE(FileSystem::SetMode(PathOf("missing"), 0644));
  EXPECT_FALSE(FileSystem::SetMode(temporary.path().string(), 0700));  // a directory
}

TEST_F(FileSystemTest, HasExecuteBitLooksAtAnyOfTheThree) {
  // The first three modes have one execute bit each, for owner, group and others, so a test of the
  // owner's bit alone would fail on 0010.
  for (const mode_t mode : {0100, 0010, 0001, 0755}) {
    Write(PathOf("f"), "x", mode);
    EXPECT_TRUE(FileSystem::HasExecuteBit(PathOf("f"))) << std::oct << mode;
  }
  Write(PathOf("f"), "x", 0666);
  EXPECT_FALSE(FileSystem::HasExecuteBit(PathOf("f")));
  EXPECT_FALSE(FileSystem::HasExecuteBit(PathOf("missing")));
  // Directories usually carry execute bits, as the right to enter them, so the mode alone would
  // give the wrong answer here.
  EXPECT_FALSE(FileSystem::HasExecuteBit(temporary.path().string()));  // a directory
}

}  // namespace

}  // namespace updater
