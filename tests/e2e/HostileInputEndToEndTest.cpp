// Hostile manifests, bodies and packed files served by nginx, one table row
// each: what the player sees (exit status), what was asked of the server,
// the log line, and the client's directory afterwards.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <zlib.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/install/PackedFile.h"
#include "tests/e2e/ReleaseFixture.h"

namespace updater {

namespace {

using namespace e2e;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A file nginx serves: its bytes as they are, packed from `text`, or
// gzip-compressed (as a misconfigured server sends without saying so).
struct Served {
  std::string path;  // below the release directory, from "/"; "/update.xml" stands for the manifest
  std::string text;
  bool packed = false;
  bool gzipped = false;
};

// A manifest entry: the file it lists (its md5 is that of `listedContent`).
struct Listed {
  std::string name;
  std::string listedContent;
  std::vector<std::string> paths;  // the addresses, as paths on nginx
  bool unzip = false;
  std::string path = "";        // the entry's `path` attribute
  std::string attributes = "";  // further attributes, as written (mode="777")
};

struct HostileCase {
  std::string name;
  std::vector<Served> served;
  std::vector<Listed> entries;
  std::map<std::string, std::string> before;  // the client's files before the run
  int status;
  std::vector<std::string> requested;          // the paths asked for, in order
  std::string logLine;                         // a piece of update.log; empty: nothing logged
  std::map<std::string, std::string> after;    // the client's files afterwards (besides our own)
  std::vector<std::string> directories = {};   // directories at listed paths before (and after) the run
  std::vector<std::string> fifos = {};         // FIFOs at listed paths before (and after) the run
  std::map<std::string, unsigned> modes = {};  // permission bits of client files afterwards
};

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

const std::string kGarbagePacked = std::string("\x10\0\0\0", 4) + "not a zlib stream";
// A small packed body whose header claims 4 GiB - 1.
const std::string kHugeClaimPacked = std::string("\xff\xff\xff\xff", 4) + std::string(1000, 'z');

// A manifest of one entry inside `depth` nested elements.
std::string DeeplyNested(std::size_t depth) {
  std::string text = "<?xml version=\"1.0\"?><manifest><filelist><file name=\"a.txt\" must=\"YES\"/>";
  text.reserve(text.size() + depth * 7 + 64);
  for (std::size_t i = 0; i < depth; ++i) text += "<e>";
  for (std::size_t i = 0; i < depth; ++i) text += "</e>";
  return text + "</filelist></manifest>";
}
const std::string kManifestText = ManifestText(FileElement({.name = "a.txt"}));

std::string Gzipped(const std::string& text) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out(deflateBound(&stream, text.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

const HostileCase kCases[] = {
    // Already sound before this round.
    {"ANotFoundAddressMovesOnToTheNext",
     {{"/v/a.txt", "new a"}},
     {{"a.txt", "new a", {"/missing/a.txt", "/v/a.txt"}}},
     {{"a.txt", "old a"}},
     0,
     {"/update.xml", "/missing/a.txt", "/v/a.txt"},
     "返回状态404",
     {{"a.txt", "new a"}}},
    {"ABodyWithTheWrongDigestIsNeverInstalled",
     {{"/v/a.txt", "evil a"}},
     {{"a.txt", "new a", {"/v/a.txt"}}},
     {{"a.txt", "old a"}},
     1,
     {"/update.xml", "/v/a.txt"},
     "校验文件",
     {{"a.txt", "old a"}}},
    {"AnEntryClimbingOutOfTheClientDirectoryIsRefused",
     {{"/v/a.txt", "new a"}},
     {{"../escape.txt", "new a", {"/v/a.txt"}}},
     {},
     0,
     {"/update.xml"},
     "文件名../escape.txt 无效！",
     {}},
    // The updater's own files are never a manifest's to name.
    {"AnEntryNamedLikeAnotherEntrysPartialFileIsRefused",
     {{"/v/a.txt", "new a"}, {"/v/a.txt.dcw", "a damaging body"}},
     {{"a.txt", "new a", {"/v/a.txt"}}, {"a.txt.dcw", "a damaging body", {"/v/a.txt.dcw"}}},
     {{"a.txt", "old a"}},
     0,
     {"/update.xml", "/v/a.txt"},
     "文件名a.txt.dcw 是更新程序自己的文件，不能下载！",
     {{"a.txt", "new a"}}},
    {"AnEntryNamedLikeTheLogIsRefused",
     {{"/v/update.log", "a forged log"}},
     {{"update.log", "a forged log", {"/v/update.log"}}},
     {},
     0,
     {"/update.xml"},
     "文件名update.log 是更新程序自己的文件，不能下载！",
     {}},
    // Packed files: an address whose body does not expand into the listed
    // file is a failed attempt; the next address is tried.
    {"APackedBodyThatDoesNotExpandFailsItsAddress",
     {{"/bad/p.bin", kGarbagePacked}, {"/v/p.bin.packed", "packed content", true}},
     {{"p.bin", "packed content", {"/bad/p.bin", "/v/p.bin.packed"}, true}},
     {{"p.bin", "old p"}},
     0,
     {"/update.xml", "/bad/p.bin", "/v/p.bin.packed"},
     "文件失败！",
     {{"p.bin", "packed content"}}},
    {"APackedBodyOfAnotherFileFailsItsAddress",
     {{"/other/p.bin.packed", "other content", true}, {"/v/p.bin.packed", "packed content", true}},
     {{"p.bin", "packed content", {"/other/p.bin.packed", "/v/p.bin.packed"}, true}},
     {{"p.bin", "old p"}},
     0,
     {"/update.xml", "/other/p.bin.packed", "/v/p.bin.packed"},
     "校验文件",
     {{"p.bin", "packed content"}}},
    {"APackedFileWithOnlyBadAddressesLeavesTheOldTarget",
     {{"/bad/p.bin", kGarbagePacked}, {"/other/p.bin.packed", "other content", true}},
     {{"p.bin", "packed content", {"/bad/p.bin", "/other/p.bin.packed"}, true}},
     {{"p.bin", "old p"}},
     1,
     {"/update.xml", "/bad/p.bin", "/other/p.bin.packed"},
     "解压",
     {{"p.bin", "old p"}}},
    // What a killed run leaves beside the targets goes; partial downloads stay.
    {"LeftoverTemporariesOfACrashedRunAreRemoved",
     {{"/v/a.txt", "new a"}},
     {{"a.txt", "new a", {"/v/a.txt"}}},
     {{"a.txt", "new a"},
      {"a.txt.dcw.body-Ab12Cd", "half a header removal"},
      {"a.txt.unpack-Ab12Cd", "half an expansion"},
      {"update.checkcache.tmp-Ab12Cd", "half a state file"},
      {"b.txt.unpack-later", "a player's file"}},
     0,
     {"/update.xml"},
     "",
     {{"a.txt", "new a"}, {"b.txt.unpack-later", "a player's file"}}},
    // A body that is not a manifest is a failed attempt, not an empty release.
    {"AnHtmlPageInsteadOfTheManifestFailsTheRun",
     {{"/update.xml", "<html><body>Down for maintenance</body></html>"}},
     {},
     {{"a.txt", "old a"}},
     1,
     {"/update.xml"},
     "内容不是含有manifest元素的XML文档",
     {{"a.txt", "old a"}}},
    {"AGzippedManifestSentAsItIsFailsTheRun",
     {{"/update.xml", kManifestText, false, true}},
     {},
     {{"a.txt", "old a"}},
     1,
     {"/update.xml"},
     "内容不是含有manifest元素的XML文档",
     {{"a.txt", "old a"}}},
    // Without a Content-Length an unsigned size binds nothing: the digest
    // refuses a longer body, and the next address is tried.
    {"ABodyLongerThanTheListedSizeFailsItsDigest",
     {{"/long/a.txt", "new a" + std::string(5000, 'x')}, {"/v/a.txt", "new a"}},
     {{"a.txt", "new a", {"/chunked/long/a.txt", "/v/a.txt"}}},
     {{"a.txt", "old a"}},
     0,
     {"/update.xml", "/chunked/long/a.txt", "/v/a.txt"},
     "校验文件",
     {{"a.txt", "new a"}}},
    // An entry that cannot be checked fails alone; the others are updated.
    {"ADirectoryWhereAListedFileShouldBeFailsThatEntryAlone",
     {{"/v/a.txt", "new a"}, {"/v/d.txt", "new d"}},
     {{"d.txt", "new d", {"/v/d.txt"}}, {"a.txt", "new a", {"/v/a.txt"}}},
     {{"a.txt", "old a"}},
     1,
     {"/update.xml", "/v/a.txt"},
     "d.txt 失败，这是一个目录！",
     {{"a.txt", "new a"}},
     {"d.txt"}},
    {"AFifoWhereAListedFileShouldBeIsNeverOpened",
     {{"/v/a.txt", "new a"}, {"/v/f.txt", "new f"}},
     {{"f.txt", "new f", {"/v/f.txt"}}, {"a.txt", "new a", {"/v/a.txt"}}},
     {{"a.txt", "old a"}},
     1,
     {"/update.xml", "/v/a.txt"},
     "f.txt 失败，这不是普通文件！",
     {{"a.txt", "new a"}},
     {},
     {"f.txt"}},
    // A 206 whose range does not continue the held part cannot come from
    // nginx; the download task's tests script it.

    // Round two. A manifest nested deep enough to overflow a stack is
    // refused before it is parsed (the run ends in time: no crash).
    {"ADeeplyNestedManifestIsRefusedWithoutACrash",
     {{"/update.xml", DeeplyNested(200'000)}},
     {},
     {{"a.txt", "old a"}},
     1,
     {"/update.xml"},
     "元素嵌套超过256 层",
     {{"a.txt", "old a"}}},
    {"AnAbsolutePathIsRefusedNotPlacedInside",
     {{"/v/abs.txt", "new abs"}},
     {{"abs.txt", "new abs", {"/v/abs.txt"}, false, "/abs"}},
     {},
     0,
     {"/update.xml"},
     "文件路径/abs 是绝对路径，拒绝更新！",
     {}},
    {"ANameWithControlCharactersIsRefused",
     {{"/v/bell.txt", "new bell"}},
     {{"bell\x07\x1b[2J.txt", "new bell", {"/v/bell.txt"}}},
     {},
     0,
     {"/update.xml"},
     "含有控制字符，拒绝更新！",
     {}},
    // 4 GiB - 1 claimed by 1 KB: refused before a byte is expanded.
    {"APackedHeaderClaimingMoreThanZlibCanMakeFailsItsAddress",
     {{"/huge/p.bin", kHugeClaimPacked}, {"/v/p.bin.packed", "packed content", true}},
     {{"p.bin", "packed content", {"/huge/p.bin", "/v/p.bin.packed"}, true}},
     {{"p.bin", "old p"}},
     0,
     {"/update.xml", "/huge/p.bin", "/v/p.bin.packed"},
     "announced length 4294967295 bytes",
     {{"p.bin", "packed content"}}},
    {"AModeWritableByOthersIsInstalledWithoutTheirWriteBits",
     {{"/v/run.sh", "#!/bin/sh\n"}},
     {{"run.sh", "#!/bin/sh\n", {"/v/run.sh"}, false, "", "mode=\"777\""}},
     {},
     0,
     {"/update.xml", "/v/run.sh"},
     "文件run.sh 的权限777 允许组或其他用户写入，按755 安装！",
     {{"run.sh", "#!/bin/sh\n"}},
     {},
     {},
     {{"run.sh", 0755}}},
};

class HostileInputTest : public ReleaseFixture, public ::testing::WithParamInterface<HostileCase> {
 protected:
  // The client's files that are not the updater's own nor the test's client program.
  std::map<std::string, std::string> ClientFiles() const {
    std::map<std::string, std::string> files;
    for (const std::string& name : FilesUnder(client())) {
      if (!fs::is_regular_file(fs::symlink_status(client() / name))) continue;  // the row's FIFOs: never read
      // The updater's own state files are not part of the row.
      if (name == clientProgram || name == "started.txt" || name == "update.log" || name == "update.lock" ||
          name == "update.checkcache" || name == "update.release")
        continue;
      files[name] = ReadFile(client() / name);
    }
    return files;
  }
};

TEST_P(HostileInputTest, EndsAsTheRowSays) {
  const HostileCase& c = GetParam();
  if (!c.fifos.empty() && TestsWindowsProgram()) GTEST_SKIP() << kLinuxOnly << "a FIFO in the client directory";
  if (!c.modes.empty() && TestsWindowsProgram()) GTEST_SKIP() << kLinuxOnly << "permission bits";
  for (const Served& served : c.served) {
    const fs::path path = release() / served.path.substr(1);
    if (!served.packed) {
      WriteFile(path, served.gzipped ? Gzipped(served.text) : served.text);
      continue;
    }
    WriteFile(temporary.path() / "pack-source", served.text);
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(PackFile((temporary.path() / "pack-source").string(), path.string()));
  }
  std::string entries;
  for (const Listed& listed : c.entries) {
    std::vector<std::string> urls;
    for (const std::string& path : listed.paths) urls.push_back(nginx->Url(path));
    std::string entry = Entry(listed.name, DigestOf(listed.listedContent), listed.listedContent.size(), urls,
                              (listed.unzip ? "unzip=\"YES\" " : "") + listed.attributes);
    entry.replace(entry.find("path=\"\""), 7, "path=\"" + listed.path + "\"");
    entries += entry;
  }
  if (!fs::exists(release() / "update.xml")) WriteManifest(entries);
  for (const auto& [name, content] : c.before) WriteFile(client() / name, content);
  for (const std::string& name : c.directories) fs::create_directories(client() / name);
  for (const std::string& name : c.fifos) ASSERT_EQ(mkfifo((client() / name).c_str(), 0644), 0);
  const std::vector<std::string> outsideBefore = FilesUnder(temporary.path() / "release");

  const UpdaterRun run = RunUpdater(LaunchText());
  EXPECT_EQ(run.status, c.status) << run.Describe();
  EXPECT_EQ(RequestedPaths(), c.requested);
  const std::string log = ReadFile(client() / "update.log");
  if (c.logLine.empty()) {
    EXPECT_EQ(log, "");
  } else {
    EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
  }
  EXPECT_EQ(ClientFiles(), c.after);
  for (const std::string& name : c.directories) EXPECT_TRUE(fs::is_directory(client() / name)) << name;
  for (const std::string& name : c.fifos) EXPECT_TRUE(fs::is_fifo(fs::symlink_status(client() / name))) << name;
  for (const auto& [name, bits] : c.modes) {
    EXPECT_EQ(static_cast<unsigned>(fs::status(client() / name).permissions() & fs::perms::mask), bits) << name;
  }
  // Nothing was written outside the client's directory.
  EXPECT_EQ(FilesUnder(temporary.path() / "release"), outsideBefore);
  EXPECT_FALSE(fs::exists(temporary.path() / "escape.txt"));
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileInputTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

// update.log taken by a link or a FIFO: never written through, never waited
// on; the run goes on with its lines on the standard error.
class TakenLogTest : public ReleaseFixture {};

TEST_F(TakenLogTest, ALinkOrFifoAsTheLogIsNeverWrittenAndTheRunGoesOn) {
  if (TestsWindowsProgram()) GTEST_SKIP() << kLinuxOnly << "a symbolic link and a FIFO";
  WriteFile(release() / "v" / "a.txt", "new a");
  WriteManifest(Entry("a.txt", DigestOf("new a"), 5, {nginx->Url("/missing/a.txt"), nginx->Url("/v/a.txt")}));
  WriteFile(temporary.path() / "elsewhere", "not the updater's");
  const struct {
    const char* name;
    std::function<void()> make;
  } cases[] = {
      {"SymbolicLink", [&] { fs::create_symlink(temporary.path() / "elsewhere", client() / "update.log"); }},
      {"Fifo", [&] { ASSERT_EQ(mkfifo((client() / "update.log").c_str(), 0644), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(client() / "update.log");
    fs::remove(client() / "a.txt");
    c.make();
    const UpdaterRun run = RunUpdater(LaunchText());  // a hang ends at the run's time limit
    EXPECT_EQ(run.status, 0) << run.Describe();
    EXPECT_NE(run.err.find("不是普通文件，日志只输出到标准错误！"), std::string::npos) << run.Describe();
    EXPECT_NE(run.err.find("返回状态404"), std::string::npos) << run.Describe();
    EXPECT_EQ(ReadFile(client() / "a.txt"), "new a");
    EXPECT_EQ(ReadFile(temporary.path() / "elsewhere"), "not the updater's");
  }
}

// One updater per client directory: a second one started while the first
// works waits a little, then ends with a message and touches nothing.
class DirectoryLockTest : public ReleaseFixture {
 protected:
  DirectoryLockTest() : ReleaseFixture(32 * 1024) {}
};

TEST_F(DirectoryLockTest, ASecondUpdaterOnTheSameDirectoryEndsWithAMessageAndFetchesNothing) {
  const std::string big = NoiseBytes(400'000, 3);  // about 12 s at the slow rate
  WriteFile(release() / "big.bin", big);
  WriteManifest(Entry("big.bin", DigestOf(big), big.size(), {nginx->Url("/slow/big.bin")}));

  auto first = StartUpdater(LaunchText(), "first");
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(client() / "big.bin.dcw"); }, seconds(10)));
  auto second = StartUpdater(LaunchText(), "second");
  const UpdaterRun secondRun = Finish(*second, "second", seconds(10));
  EXPECT_EQ(secondRun.status, 1) << secondRun.Describe();
  EXPECT_NE(secondRun.err.find("另一个更新程序正在更新这个目录，请等它结束后再试。"), std::string::npos)
      << secondRun.Describe();
  // nginx logs a request once it is answered: the first's download is still
  // running, so only one manifest request may show.
  EXPECT_EQ(RequestedPaths(), (std::vector<std::string>{"/update.xml"}));

  // The first is interrupted; the lock goes with it, and a later run finishes the download.
  first->Signal(SIGKILL);
  first->Wait(seconds(5));
  WriteManifest(Entry("big.bin", DigestOf(big), big.size(), {nginx->Url("/big.bin")}));
  const UpdaterRun third = RunUpdater(LaunchText());
  EXPECT_EQ(third.status, 0) << third.Describe();
  EXPECT_EQ(ReadFile(client() / "big.bin"), big);
}

TEST_F(DirectoryLockTest, ALockFileThatIsASymbolicLinkIsNeverFollowed) {
  if (TestsWindowsProgram()) GTEST_SKIP() << kLinuxOnly << "a symbolic link";
  WriteFile(temporary.path() / "elsewhere", "not the updater's");
  fs::create_symlink(temporary.path() / "elsewhere", client() / "update.lock");
  WriteManifest("");
  const UpdaterRun run = RunUpdater(LaunchText());
  EXPECT_EQ(run.status, 1) << run.Describe();
  EXPECT_NE(run.err.find("update.lock"), std::string::npos) << run.Describe();
  EXPECT_EQ(ReadFile(temporary.path() / "elsewhere"), "not the updater's");
  EXPECT_TRUE(RequestedPaths().empty());
}

}  // namespace

}  // namespace updater
