// A local failure at each file-system call of a real run (a console run in
// this process against a scripted server), made through the os layer's test
// seam: the line the run logs names the file and the system's reason; an
// interrupted call (EINTR) is retried and the run ends as if nothing happened.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "console/ConsoleRun.h"
#include "engine/install/PackedFile.h"
#include "os/FileFaults.h"
#include "tests/support/Digest.h"
#include "tests/support/FileContents.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TemporaryDirectory.h"

namespace updater {

namespace {

namespace fs = std::filesystem;
using Response = ScriptedHttpServer::Response;

const std::string kFresh = "fresh content\n";
const std::string kCurrent = "the same in both\n";
const std::string kDeep = "deep content\n";
const std::string kTool = "#!/bin/sh\necho tool\n";
const std::string kPacked = std::string(4000, 'p') + "packed content\n";

struct Row {
  const char* name;
  FileCall call;
  int error;
  const char* pathEnd;  // which file's call fails (FileFaults::FailNext)
  // A failure: a fragment of the line that tells of it, and the file its
  // cause names. Empty for an EINTR row, whose run succeeds.
  const char* line = "";
  const char* file = "";
  // The check's line gives the system's reason in its own text ("（...）"),
  // every other one in the cause that follows it.
  bool causeFollows = true;
  bool fileFails = true;  // the file's row ends as failed (a mode left as it was does not)
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

std::vector<Row> Rows() {
  return {
      // The check of a current file: it stays as it is, unchecked.
      {"CheckOpenEacces", FileCall::Open, EACCES, "current.txt", "检查文件", "current.txt", false},
      {"CheckOpenEio", FileCall::Open, EIO, "current.txt", "检查文件", "current.txt", false},
      {"CheckReadEio", FileCall::Read, EIO, "current.txt", "检查文件", "current.txt", false},
      {"CheckOpenEintr", FileCall::Open, EINTR, "current.txt"},
      {"CheckReadEintr", FileCall::Read, EINTR, "current.txt"},
      // The mode of a current file, given without a fetch.
      {"CurrentModeEacces", FileCall::ChangeMode, EACCES, "script.sh", "设置文件", "script.sh", true, false},
      {"CurrentModeEio", FileCall::ChangeMode, EIO, "script.sh", "设置文件", "script.sh", true, false},
      {"CurrentModeEintr", FileCall::ChangeMode, EINTR, "script.sh"},
      // The partial download and its record (engine/fetch/).
      {"PartialOpenEio", FileCall::Open, EIO, "fresh.txt.dcw", "下载文件", "fresh.txt.dcw"},
      {"PartialOpenEacces", FileCall::Open, EACCES, "fresh.txt.dcw", "下载文件", "fresh.txt.dcw"},
      {"PartialLockEio", FileCall::Lock, EIO, "fresh.txt.dcw", "下载文件", "fresh.txt.dcw"},
      {"PartialWriteEnospc", FileCall::Write, ENOSPC, "fresh.txt.dcw", "下载文件", "fresh.txt.dcw"},
      {"PartialWriteEio", FileCall::Write, EIO, "fresh.txt.dcw", "下载文件", "fresh.txt.dcw"},
      {"PartialRecordWriteEnospc", FileCall::Write, ENOSPC, "fresh.txt.dcw.md5", "下载文件", "fresh.txt.dcw.md5"},
      {"MakeDirectoryEacces", FileCall::MakeDirectory, EACCES, "sub", "创建文件夹", "sub"},
      {"MakeDirectoryEio", FileCall::MakeDirectory, EIO, "sub", "创建文件夹", "sub"},
      {"PartialOpenEintr", FileCall::Open, EINTR, "fresh.txt.dcw"},
      {"PartialLockEintr", FileCall::Lock, EINTR, "fresh.txt.dcw"},
      {"PartialWriteEintr", FileCall::Write, EINTR, "fresh.txt.dcw"},
      {"PartialRecordWriteEintr", FileCall::Write, EINTR, "fresh.txt.dcw.md5"},
      {"MakeDirectoryEintr", FileCall::MakeDirectory, EINTR, "sub"},
      // The install of a plain download: the sync and the mode of the
      // download, the rename over the target.
      {"InstallSyncEio", FileCall::Sync, EIO, "fresh.txt.dcw", "重命名文件失败", "fresh.txt.dcw"},
      {"InstallSyncEnospc", FileCall::Sync, ENOSPC, "fresh.txt.dcw", "重命名文件失败", "fresh.txt.dcw"},
      {"InstallRenameEacces", FileCall::Rename, EACCES, "fresh.txt", "重命名文件失败", "fresh.txt"},
      {"InstallRenameEio", FileCall::Rename, EIO, "fresh.txt", "重命名文件失败", "fresh.txt"},
      {"InstallChmodEacces", FileCall::ChangeMode, EACCES, "tool.dcw", "重命名文件失败", "tool.dcw"},
      {"InstallChmodEio", FileCall::ChangeMode, EIO, "tool.dcw", "重命名文件失败", "tool.dcw"},
      {"InstallSyncEintr", FileCall::Sync, EINTR, "fresh.txt.dcw"},
      {"InstallRenameEintr", FileCall::Rename, EINTR, "fresh.txt"},
      {"InstallChmodEintr", FileCall::ChangeMode, EINTR, "tool.dcw"},
      // The expansion of a packed download.
      {"UnpackReadEio", FileCall::Read, EIO, "pack.bin.dcw", "解压", "pack.bin.dcw"},
      {"UnpackWriteEnospc", FileCall::Write, ENOSPC, "pack.bin.unpack-", "解压", "pack.bin.unpack-"},
      {"UnpackWriteEio", FileCall::Write, EIO, "pack.bin.unpack-", "解压", "pack.bin.unpack-"},
      {"UnpackSyncEio", FileCall::Sync, EIO, "pack.bin.unpack-", "解压", "pack.bin.unpack-"},
      {"UnpackRenameEacces", FileCall::Rename, EACCES, "pack.bin", "解压", "pack.bin"},
      {"UnpackReadEintr", FileCall::Read, EINTR, "pack.bin.dcw"},
      {"UnpackWriteEintr", FileCall::Write, EINTR, "pack.bin.unpack-"},
      // The sync of a new directory's parent ("sub" holds "dir"), and of the
      // directory after an install's rename (or its open): the new file is
      // in place, but not durable.
      {"NewDirectorySyncEio", FileCall::SyncDirectory, EIO, "sub", "创建文件夹", "sub"},
      {"InstallDirectorySyncEio", FileCall::SyncDirectory, EIO, "sub/dir", "已替换，但未能确保写入磁盘", "sub/dir"},
      {"InstallDirectoryOpenEacces", FileCall::Open, EACCES, "sub/dir", "已替换，但未能确保写入磁盘", "sub/dir"},
      {"NewDirectorySyncEintr", FileCall::SyncDirectory, EINTR, "sub"},
      {"InstallDirectorySyncEintr", FileCall::Sync, EINTR, "sub/dir"},
      // The removal of a used partial download, and of a current file's
      // leftover one: the file is as it should be, the leftover stays.
      {"UsedPartialRemoveEio", FileCall::Remove, EIO, "pack.bin.dcw", "删除文件", "pack.bin.dcw", true, false},
      {"LeftoverRemoveEacces", FileCall::Remove, EACCES, "current.txt.dcw", "删除文件", "current.txt.dcw", true, false},
      {"LeftoverRemoveEintr", FileCall::Remove, EINTR, "current.txt.dcw"},
  };
}

class LocalRunTest : public testing::Test {
 protected:
  void SetUp() override {
    previousDirectory_ = fs::current_path();
    fs::current_path(client_.path());
    WriteFile(client_.path() / "client", "#!/bin/sh\n");
    WriteFile(client_.path() / "current.txt", kCurrent);
    // What an earlier run left of current.txt: a whole-file download and a
    // delta update, both useless now that the file is current.
    WriteFile(client_.path() / "current.txt.dcw", std::string(32, '0') + "part");
    WriteFile(client_.path() / "current.txt.dcw.delta", "assembled part");
    WriteFile(client_.path() / "script.sh", kTool);
    fs::permissions(client_.path() / "script.sh", fs::perms(0644));
    clientSettings_.execute = "client";
    settings_.manifestUrls = {server_.Url("/update.xml")};
    settings_.transferLimits = TransferLimits{2, 2};
    Serve();
  }

  void TearDown() override {
    FileFaults::Reset();
    fs::current_path(previousDirectory_);
  }

  // Every kind of file a run writes: a plain one, a current one (and one
  // that only needs its mode), one in a directory to be made, one with a
  // mode, a packed one.
  void Serve() {
    WriteFile(served_.path() / "source", kPacked);
    ASSERT_TRUE(PackFile(served_.File("source"), served_.File("pack.bin.packed")));
    const std::string packed = ReadFile(served_.path() / "pack.bin.packed");
    const auto entry = [&](const std::string& name, const std::string& attributes, const std::string& content,
                           std::size_t size) {
      server_.Script("/files/" + name, Response::Ok(content));
      return "<file name=\"" + name + "\" " + attributes + " size=\"" + std::to_string(size) + "\" md5=\"" +
             DigestOf(name == "pack.bin" ? kPacked : content) + "\" must=\"YES\"><url>" +
             server_.Url("/files/" + name) + "</url></file>";
    };
    server_.Script("/update.xml",
                   Response::Ok("<manifest><filelist>" + entry("fresh.txt", "", kFresh, kFresh.size()) +
                                entry("current.txt", "", kCurrent, kCurrent.size()) +
                                entry("script.sh", "mode=\"0755\"", kTool, kTool.size()) +
                                entry("deep.txt", "path=\"sub/dir\"", kDeep, kDeep.size()) +
                                entry("tool", "mode=\"0755\"", kTool, kTool.size()) +
                                entry("pack.bin", "unzip=\"YES\"", packed, packed.size()) + "</filelist></manifest>"));
  }

  RunOutcome RunOnce() {
    ConsoleRun run(settings_, clientSettings_, reporter_, log_, interrupted_);
    run.SetClientStarter([](const std::string&, const std::string&, StartFailure*) { return Status(); });
    return run.Run();
  }

  // The logged lines that hold `fragment`.
  std::vector<std::string> LinesWith(const std::string& fragment) const {
    std::vector<std::string> found;
    std::istringstream lines(ReadFile(client_.path() / "update.log"));
    for (std::string line; std::getline(lines, line);) {
      if (line.find(fragment) != std::string::npos) found.push_back(line);
    }
    return found;
  }

  TemporaryDirectory client_{"local-failure-run"};
  TemporaryDirectory served_{"local-failure-served"};
  fs::path previousDirectory_;
  ScriptedHttpServer server_;
  RunSettings settings_;
  ClientSettings clientSettings_;
  std::ostringstream out_;
  std::ostringstream err_;
  ConsoleReporter reporter_{out_, err_, /*terminal=*/false, 0};
  UpdateLog log_{"update.log"};
  std::atomic<bool> interrupted_{false};
};

class LocalFailureRunTest : public LocalRunTest, public testing::WithParamInterface<Row> {};

// The directories a run makes: only those inside the client's directory
// (sub, sub/dir), each one's parent synced before anything goes inside; and
// what earlier runs left of a current file is gone.
TEST_F(LocalRunTest, MakesDurableDirectoriesInsideTheClientDirectoryOnlyAndDropsLeftoversOfCurrentFiles) {
  FileFaults::StartRecording();
  const RunOutcome outcome = RunOnce();
  const std::vector<RecordedFileCall> calls = FileFaults::Recorded();
  FileFaults::Reset();
  EXPECT_EQ(outcome.failedFiles, 0u) << ReadFile(client_.path() / "update.log");

  const std::string client = PathText(client_.path());
  std::vector<std::string> made;
  std::vector<std::string> synced;  // the directories synced since the last one made
  for (const RecordedFileCall& call : calls) {
    if (call.call == FileCall::MakeDirectory) {
      EXPECT_EQ(call.path.rfind(client + "/", 0), 0u) << "made outside the client directory: " << call.path;
      if (!made.empty()) {
        EXPECT_NE(std::find(synced.begin(), synced.end(), made.back().substr(0, made.back().rfind('/'))), synced.end())
            << "the parent of " << made.back() << " was not synced before the next directory";
      }
      made.push_back(call.path);
      synced.clear();
    }
    if (call.call == FileCall::SyncDirectory) synced.push_back(call.path);
  }
  EXPECT_EQ(made, (std::vector<std::string>{client + "/sub", client + "/sub/dir"}));
  EXPECT_NE(std::find(synced.begin(), synced.end(), client + "/sub"), synced.end()) << "sub/dir's parent not synced";
  EXPECT_EQ(ReadFile(client_.path() / "sub" / "dir" / "deep.txt"), kDeep);
  EXPECT_FALSE(fs::exists(client_.path() / "current.txt.dcw"));
  EXPECT_FALSE(fs::exists(client_.path() / "current.txt.dcw.delta"));
}

TEST_P(LocalFailureRunTest, TheLineNamesTheFileAndTheSystemsReasonAnInterruptedCallIsRetried) {
  const Row& row = GetParam();
  FileFaults::FailNext(row.call, row.error, row.pathEnd);
  const RunOutcome outcome = RunOnce();
  EXPECT_FALSE(FileFaults::Pending()) << "the call was never made";
  FileFaults::Reset();

  if (row.error == EINTR) {
    EXPECT_EQ(outcome.failedFiles, 0u) << ReadFile(client_.path() / "update.log");
    EXPECT_EQ(ReadFile(client_.path() / "fresh.txt"), kFresh);
    EXPECT_EQ(ReadFile(client_.path() / "current.txt"), kCurrent);
    EXPECT_EQ(ReadFile(client_.path() / "sub" / "dir" / "deep.txt"), kDeep);
    EXPECT_EQ(ReadFile(client_.path() / "tool"), kTool);
    EXPECT_EQ(fs::status(client_.path() / "tool").permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_EQ(fs::status(client_.path() / "script.sh").permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_EQ(ReadFile(client_.path() / "pack.bin"), kPacked);
    EXPECT_FALSE(fs::exists(client_.path() / "current.txt.dcw"));
    return;
  }
  EXPECT_EQ(outcome.failedFiles, row.fileFails ? 1u : 0u);
  const std::string reason = std::strerror(row.error);
  const std::vector<std::string> lines = LinesWith(row.line);
  ASSERT_FALSE(lines.empty()) << ReadFile(client_.path() / "update.log");
  bool named = false;
  for (const std::string& line : lines) {
    const std::size_t cause = row.causeFollows ? line.find("原因：本地文件") : 0;
    if (cause == std::string::npos) continue;
    named = named || (line.find(row.file, cause) != std::string::npos && line.find(reason, cause) != std::string::npos);
  }
  EXPECT_TRUE(named) << "no line with \"" << row.line << "\" names " << row.file << " and \"" << reason << "\":\n"
                     << ReadFile(client_.path() / "update.log");
}

INSTANTIATE_TEST_SUITE_P(EveryLocalCall, LocalFailureRunTest, testing::ValuesIn(Rows()),
                         [](const testing::TestParamInfo<Row>& info) { return info.param.name; });

}  // namespace

}  // namespace updater
