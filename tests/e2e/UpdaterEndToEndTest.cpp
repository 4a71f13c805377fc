// The built updater, run with --console as a child process in a temporary
// client directory, against nginx serving a release made by the test.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "BuildSettings.h"
#include "tests/e2e/EndToEnd.h"
#include "tests/support/EnvironmentVariable.h"

namespace updater {

namespace {

using namespace e2e;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Runs the built updater as a player's launcher would and judges it by what it leaves behind:
// installed files, exit status, console text, update.log and the requests nginx saw. A test fills
// the release directory, makes a manifest with the real tool or by hand, starts the updater in the
// client directory and waits for it. The exit statuses seen here are 0 for success, 1 for a failed
// or cancelled update, 2 for an unknown option and 3 when the client program cannot be started.
// The last tests need no server and cover the command line alone.
const std::string kReinstallAddress = "http://example.invalid/reinstall";

// The client program: records its arguments, so a test can see it was started.
const std::string kClientScript = "#!/bin/sh\necho \"$@\" > started.txt\n";

// Gives a test a server, a release directory and a client directory with a program to start. That
// program writes its arguments to started.txt in the client directory, and this file is how the
// tests learn that the updater reached its last step.
class UpdaterEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kUpdaterProgram)) << kUpdaterProgram << " is not built";
    fs::create_directories(release());
    fs::create_directories(client());
    clientProgram = PlaceClientProgram(client());
    nginx = std::make_unique<Nginx>(release(), temporary.path() / "nginx", 256 * 1024);
    ASSERT_TRUE(nginx->Start()) << nginx->ErrorText();
  }

  // Destroys nginx while the fixture is still whole, before the temporary directory holding its
  // files goes.
  void TearDown() override { nginx.reset(); }

  fs::path release() const { return temporary.path() / "release"; }
  fs::path client() const { return temporary.path() / "client"; }

  // `execute` empty: the client program SetUp placed.
  std::string LaunchText(const std::string& manifestPath, const std::string& execute = "") const {
    // Builds the text a launcher passes: url, execute and error joined by &. The manifest path has
    // to begin with a slash, as in /update.xml.
    return "url=" + nginx->Url(manifestPath) + "&execute=" + (execute.empty() ? clientProgram : execute) +
           "&error=" + kReinstallAddress;
  }

  // Returns the running process so that a test can watch and signal it midway. The output paths
  // are fixed, so a test runs one updater at a time and reads its output before starting the next.
  std::unique_ptr<ChildProcess> StartUpdater(const std::string& launchText) {
    return std::make_unique<ChildProcess>(kUpdaterProgram, std::vector<std::string>{"--console", launchText}, client(),
                                          temporary.path() / "updater.out", temporary.path() / "updater.err");
  }

  UpdaterRun RunUpdater(const std::string& launchText) {
    auto updater = StartUpdater(launchText);
    return FinishRun(*updater, temporary.path() / "updater.out", temporary.path() / "updater.err", seconds(20));
  }

  // The client is started detached: give it a moment to write its marker.
  bool ClientStarted() {
    return WaitUntil([&] { return fs::exists(client() / "started.txt"); }, seconds(5));
  }

  // A manifest entry written by hand (the manifest maker is tested on its own path).
  static std::string Entry(const std::string& name, const std::string& md5, std::size_t size,
                           const std::vector<std::string>& urls) {
    return FileElement({.name = name, .path = "", .size = size, .md5 = md5, .urls = urls});
  }
  // The name is free, so one test can publish two manifests for the same file, such as slow.xml
  // and update.xml, and choose between them by launch address.
  void WriteManifest(const std::string& name, const std::string& entries) {
    WriteFile(release() / name, ManifestText(entries));
  }

  // Comes before nginx in the class, so it is also destroyed after it.
  TemporaryDirectory temporary{"updater-e2e"};
  std::unique_ptr<Nginx> nginx;
  std::string clientProgram;  // the name execute= gives
};

TEST_F(UpdaterEndToEndTest, FreshInstallFetchesWhatIsMissingOrDifferentThenStartsTheClient) {
  const std::string readme = "Welcome\n";
  const std::string level = NoiseBytes(300'000, 1);
  std::string packed;  // compressible, served packed
  for (int i = 0; i < 20'000; ++i) packed += "line " + std::to_string(i) + "\n";
  const std::string current = "already here\n";
  // The four files cover the cases of an update: readme.txt differs from the client's copy,
  // level1.dat and packed.bin are missing there, and current.txt is the same on both sides. That
  // is why 3 files are expected to need an update.
  WriteFile(release() / "readme.txt", readme);
  WriteFile(release() / "data/maps/level1.dat", level);
  WriteFile(release() / "packed.bin", packed);
  WriteFile(release() / "current.txt", current);
  WriteFile(client() / "current.txt", current);
  WriteFile(client() / "readme.txt", "an old readme\n");

  auto maker = ChildProcess(kManifestMaker, {"--pack", "packed.bin", release().string(), nginx->Url("")},
                            temporary.path(), temporary.path() / "maker.out", temporary.path() / "maker.err");
  ASSERT_EQ(maker.Wait(seconds(10)), 0) << ReadFile(temporary.path() / "maker.err");
  // Confirms that the tool really published a packed file; the request count for it below would
  // otherwise say little about unpacking.
  ASSERT_TRUE(fs::exists(release() / "packed.bin.packed"));

  const UpdaterRun run = RunUpdater(LaunchText("/update.xml"));
  ASSERT_EQ(run.status, 0) << run.Describe();
  EXPECT_EQ(ReadFile(client() / "readme.txt"), readme);
  EXPECT_EQ(ReadFile(client() / "data/maps/level1.dat"), level);
  EXPECT_EQ(ReadFile(client() / "packed.bin"), packed);
  EXPECT_EQ(ReadFile(client() / "current.txt"), current);
  EXPECT_FALSE(fs::exists(client() / "packed.bin.dcw"));
  // A file that is already right must cost no request at all, while the packed one is fetched
  // exactly once and under its .packed name.
  EXPECT_EQ(nginx->RequestCount("/current.txt"), 0u);
  EXPECT_EQ(nginx->RequestCount("/packed.bin.packed"), 1u);
  ASSERT_TRUE(ClientStarted());
  EXPECT_EQ(ReadFile(client() / "started.txt"), "update=finish\n");
  EXPECT_NE(run.out.find("3 个文件需要更新"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("完成下载"), std::string::npos);
  EXPECT_TRUE(run.err.empty()) << run.err;
}

// Names outside any one legacy code page, in a folder's name and a file's,
// plain and packed: each arrives under its own name (on Windows through the
// system's UTF-16 names) and an old file of such a name is replaced.
TEST_F(UpdaterEndToEndTest, ChineseAndAccentedNamesArriveUnderTheirOwnNames) {
  const std::string map = NoiseBytes(20'000, 9);
  const std::string notes = "Crème brûlée, 更新说明\n";
  std::string packed;
  for (int i = 0; i < 2'000; ++i) packed += "行 " + std::to_string(i) + " é\n";
  WriteFile(release() / "地图 Zürich/关卡一.dat", map);
  WriteFile(release() / "résumé 说明.txt", notes);
  WriteFile(release() / "naïve 压缩.bin", packed);
  // An older file under an accented name checks replacement; the other two names are new and check
  // creation.
  WriteFile(client() / "résumé 说明.txt", "old notes\n");
  auto maker = ChildProcess(kManifestMaker, {"--pack", "naïve 压缩.bin", release().string(), nginx->Url("")},
                            temporary.path(), temporary.path() / "maker.out", temporary.path() / "maker.err");
  ASSERT_EQ(maker.Wait(seconds(10)), 0) << ReadFile(temporary.path() / "maker.err");

  const UpdaterRun run = RunUpdater(LaunchText("/update.xml"));
  ASSERT_EQ(run.status, 0) << run.Describe() << ReadFile(release() / "update.xml");
  EXPECT_EQ(ReadFile(client() / "地图 Zürich/关卡一.dat"), map);
  EXPECT_EQ(ReadFile(client() / "résumé 说明.txt"), notes);
  EXPECT_EQ(ReadFile(client() / "naïve 压缩.bin"), packed);
  EXPECT_FALSE(fs::exists(client() / "naïve 压缩.bin.dcw"));
  // No other name, such as one through a legacy code page, besides the
  // updater's own files and the client's.
  std::vector<std::string> names;
  // The iterator returns folders as well as files, so the folder appears in the expected list
  // beside the file in it.
  for (const auto& entry : fs::recursive_directory_iterator(client())) {
    const std::string name = fs::relative(entry.path(), client()).string();
    // Leaves out the client program, its marker and everything beginning with update. such as
    // update.log. What remains has to be the release and nothing else.
    if (name != clientProgram && name != "started.txt" && name.rfind("update.", 0) != 0) names.push_back(name);
  }
  // Directory iteration has no fixed order. Sorting by bytes puts the names beginning with n and r
  // before the Chinese one, whose UTF-8 bytes are all above ASCII.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"naïve 压缩.bin", "résumé 说明.txt", "地图 Zürich", "地图 Zürich/关卡一.dat"}));
  ASSERT_TRUE(ClientStarted());
  EXPECT_EQ(ReadFile(client() / "started.txt"), "update=finish\n");
  EXPECT_TRUE(run.err.empty()) << run.err;
}

TEST_F(UpdaterEndToEndTest, SecondRunResumesAnInterruptedDownloadWithARangeRequest) {
  const std::string big = NoiseBytes(3'000'000, 2);
  const std::string md5 = DigestOf(big);
  WriteFile(release() / "big.bin", big);
  // The same file, slowly (first run) and at full speed (second run).
  WriteManifest("slow.xml", Entry("big.bin", md5, big.size(), {nginx->Url("/slow/big.bin")}));
  // Both manifests give the same name, size and md5 and differ only in the address. The partial
  // file of the first run therefore belongs to the content the second run wants, which is what
  // allows resuming.
  WriteManifest("update.xml", Entry("big.bin", md5, big.size(), {nginx->Url("/big.bin")}));

  const fs::path partial = client() / "big.bin.dcw";
  {
    auto first = StartUpdater(LaunchText("/slow.xml"));
    // Waiting for more than 100,000 of the 3,000,000 bytes makes sure that the kill hits a
    // download in progress, with something on disk to resume from.
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(partial) && fs::file_size(partial) > 100'000; }, seconds(10)));
    // SIGKILL gives the updater no chance to tidy up, so all that resuming needs must already be
    // on disk at this moment.
    first->Signal(SIGKILL);
    first->Wait(seconds(5));
  }
  const std::string held = ReadFile(partial);
  ASSERT_GT(held.size(), 0u);
  // The md5 beside the partial file records which content the bytes belong to; without it a later
  // run could not tell whether they fit the file it wants.
  EXPECT_EQ(ReadFile(client() / "big.bin.dcw.md5"), md5);
  // The partial file must be an exact prefix: a resumed download appends to it, so a wrong byte
  // here would spoil the finished file.
  EXPECT_EQ(held, big.substr(0, held.size()));

  const UpdaterRun run = RunUpdater(LaunchText("/update.xml"));
  ASSERT_EQ(run.status, 0) << run.Describe();
  EXPECT_EQ(ReadFile(client() / "big.bin"), big);
  EXPECT_FALSE(fs::exists(partial));
  std::vector<NginxAccess> requests;
  for (const NginxAccess& access : nginx->Accesses()) {
    // The first run used /slow/big.bin, so this filter leaves only the requests of the second run.
    if (access.path == "/big.bin") requests.push_back(access);
  }
  ASSERT_EQ(requests.size(), 1u);
  // Status 206 is Partial Content, nginx's answer to a range request. A 200 would mean that the
  // file was sent again from its first byte.
  EXPECT_EQ(requests[0].status, 206) << nginx->AccessLog();
}

TEST_F(UpdaterEndToEndTest, CurrentFilesAreNotDownloaded) {
  const std::string a = "alpha\n";
  const std::string b = NoiseBytes(50'000, 3);
  WriteFile(release() / "a.txt", a);
  WriteFile(release() / "b.bin", b);
  WriteFile(client() / "a.txt", a);
  WriteFile(client() / "b.bin", b);
  WriteManifest("update.xml", Entry("a.txt", DigestOf(a), a.size(), {nginx->Url("/a.txt")}) +
                                  Entry("b.bin", DigestOf(b), b.size(), {nginx->Url("/b.bin")}));

  const UpdaterRun run = RunUpdater(LaunchText("/update.xml"));
  ASSERT_EQ(run.status, 0) << run.Describe();
  const std::vector<NginxAccess> requests = nginx->Accesses();
  // The one request is for the manifest. The updater has to find both files current from the
  // client's own copies and still go on to start the client.
  ASSERT_EQ(requests.size(), 1u) << nginx->AccessLog();
  EXPECT_EQ(requests[0].path, "/update.xml");
  EXPECT_TRUE(ClientStarted());
  EXPECT_NE(run.out.find("所有文件都是最新的"), std::string::npos) << run.out;
}

TEST_F(UpdaterEndToEndTest, FallbackAddressesAreTriedInOrder) {
  const std::string content = NoiseBytes(20'000, 4);
  WriteFile(release() / "mirror/x.bin", content);
  WriteManifest("update.xml", Entry("x.bin", DigestOf(content), content.size(),
                                    {nginx->Url("/missing/x.bin"), nginx->Url("/mirror/x.bin")}));
  // The first manifest address points to a local port where no server of this test listens, so the
  // connection itself fails. The first file address fails differently, with a 404 from a running
  // server.
  const std::string closed = "http://127.0.0.1:" + std::to_string(FreePort()) + "/update.xml";

  const UpdaterRun run = RunUpdater("url=" + closed + "|" + nginx->Url("/update.xml") + "&execute=" + clientProgram +
                                    "&error=" + kReinstallAddress);
  ASSERT_EQ(run.status, 0) << run.Describe();
  EXPECT_EQ(ReadFile(client() / "x.bin"), content);
  EXPECT_EQ(nginx->RequestCount("/missing/x.bin"), 1u);
  const std::string log = ReadFile(client() / "update.log");
  // The two failures are logged differently: a failed connection has no HTTP status to name, while
  // the missing file is reported with its 404.
  EXPECT_NE(log.find("下载文件" + closed + " 失败！"), std::string::npos) << log;
  EXPECT_NE(log.find("下载文件" + nginx->Url("/missing/x.bin") + " 失败，返回状态404 ！"), std::string::npos) << log;
  EXPECT_TRUE(ClientStarted());
}

TEST_F(UpdaterEndToEndTest, CorruptDownloadIsNotInstalledAndFailsTheRun) {
  const std::string old = "the old, working game data\n";
  const std::string expected = "the new game data\n";
  WriteFile(client() / "game.dat", old);
  WriteFile(release() / "game.dat", "the new game data, tampered with on the server\n");
  // The manifest describes the expected text, but nginx serves a longer one, so neither the size
  // nor the md5 fits.
  WriteManifest("update.xml", Entry("game.dat", DigestOf(expected), expected.size(), {nginx->Url("/game.dat")}));

  const UpdaterRun run = RunUpdater(LaunchText("/update.xml"));
  EXPECT_EQ(run.status, 1) << run.Describe();
  // The old file has to survive, which means that the download is checked under its temporary name
  // before it replaces anything.
  EXPECT_EQ(ReadFile(client() / "game.dat"), old);
  EXPECT_FALSE(fs::exists(client() / "game.dat.dcw"));
  const std::string log = ReadFile(client() / "update.log");
  EXPECT_NE(log.find(nginx->Url("/game.dat")), std::string::npos) << log;
  EXPECT_NE(run.err.find(nginx->Url("/game.dat")), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("下载失败"), std::string::npos) << run.out;
}

TEST_F(UpdaterEndToEndTest, MissingClientProgramIsReportedWithExitStatusThree) {
  WriteManifest("update.xml", "");
  // No game.exe was placed in the client directory, so the update itself succeeds and only the
  // start can fail. Status 3 keeps that apart from the 1 of a failed update.
  const UpdaterRun run = RunUpdater(LaunchText("/update.xml", "game.exe"));
  EXPECT_EQ(run.status, 3) << run.Describe();
  EXPECT_NE(run.err.find("game.exe 不存在，需要重新下载安装"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(kReinstallAddress), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(client() / "started.txt"));
}

// A player's first run: the client directory is empty, and the client program
// itself comes with the update. The manifest maker publishes each file's mode,
// so the program arrives executable, is started, and the data stays 0644.
TEST_F(UpdaterEndToEndTest, FreshClientDirectoryGetsTheClientProgramAndStartsIt) {
  if (TestsWindowsProgram()) GTEST_SKIP() << kLinuxOnly << "permission bits and a shell script as the client";
  // Undoes what SetUp placed, so the updater cannot start an older copy and the program has to
  // come from the release.
  fs::remove(client() / "client.sh");
  WriteFile(release() / "client.sh", kClientScript, /*executable=*/true);
  WriteFile(release() / "data/level.dat", NoiseBytes(10'000, 6));
  WriteFile(release() / "tools/helper.sh", kClientScript, /*executable=*/true);
  auto maker = ChildProcess(kManifestMaker, {"--pack", "tools/helper.sh", release().string(), nginx->Url("")},
                            temporary.path(), temporary.path() / "maker.out", temporary.path() / "maker.err");
  ASSERT_EQ(maker.Wait(seconds(10)), 0) << ReadFile(temporary.path() / "maker.err");
  const std::string manifest = ReadFile(release() / "update.xml");
  // The text runs from the name through the size to the md5, so it can only match the entry of
  // client.sh with exactly this content.
  const std::size_t entry = manifest.find("name=\"client.sh\" path=\"\" size=\"" +
                                          std::to_string(kClientScript.size()) + "\" md5=\"" + DigestOf(kClientScript));
  ASSERT_NE(entry, std::string::npos) << manifest;
  EXPECT_NE(manifest.find(" mode=\"755\"", entry), std::string::npos) << manifest;
  // A mode found after the entry's closing tag would belong to another file, so its position has
  // to lie before that tag.
  EXPECT_LT(manifest.find(" mode=\"755\"", entry), manifest.find("</file>", entry)) << manifest;

  const UpdaterRun run = RunUpdater(LaunchText("/update.xml"));
  ASSERT_EQ(run.status, 0) << run.Describe();
  ASSERT_TRUE(ClientStarted());
  EXPECT_EQ(ReadFile(client() / "started.txt"), "update=finish\n");
  const auto modeOf = [&](const std::string& name) {
    return static_cast<unsigned>(fs::status(client() / name).permissions());
  };
  EXPECT_EQ(modeOf("client.sh"), 0755u);
  EXPECT_EQ(modeOf("tools/helper.sh"), 0755u);  // packed files the same
  EXPECT_EQ(modeOf("data/level.dat"), 0644u);
}

// A client program that exists but is not a program (text with execute bits
// and no interpreter line; for Windows, a game.exe that holds text): the run
// says why on stderr, names the error address, and ends with status 3, as for
// a missing client.
TEST_F(UpdaterEndToEndTest, ClientThatCannotBeStartedIsReportedWithExitStatusThree) {
  // Without an interpreter line the kernel refuses to execute the text. Its one command would
  // write started.txt if some shell ran it after all, and the last check rules that out.
  WriteFile(client() / "game.exe", "echo \"$@\" > started.txt\n", /*executable=*/true);
  WriteManifest("update.xml", "");
  const UpdaterRun run = RunUpdater(LaunchText("/update.xml", "game.exe"));
  EXPECT_EQ(run.status, 3) << run.Describe();
  EXPECT_NE(run.err.find("game.exe 无法启动：不是可以运行的程序，需要重新下载安装\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(kReinstallAddress), std::string::npos) << run.err;
  EXPECT_NE(ReadFile(client() / "update.log").find("game.exe 无法启动"), std::string::npos);
  EXPECT_FALSE(fs::exists(client() / "started.txt"));
}

// `execute="YES"` on a document: it is handed to the desktop's opener (a
// stand-in xdg-open first on PATH), never run, and its mode stays 0644.
TEST_F(UpdaterEndToEndTest, DocumentMarkedExecuteIsOpenedNotRun) {
  if (TestsWindowsProgram()) GTEST_SKIP() << kLinuxOnly << "xdg-open found on PATH, permission bits";
  const std::string document = "#!/bin/sh\ntouch ran.txt\n";  // would leave ran.txt if it were run
  WriteFile(release() / "docs/notes.txt", document);
  auto maker = ChildProcess(kManifestMaker, {"--execute", "docs/notes.txt", release().string(), nginx->Url("")},
                            temporary.path(), temporary.path() / "maker.out", temporary.path() / "maker.err");
  ASSERT_EQ(maker.Wait(seconds(10)), 0) << ReadFile(temporary.path() / "maker.err");
  const fs::path bin = temporary.path() / "bin";
  WriteFile(bin / "xdg-open",
            "#!/bin/sh\necho \"$@\" > \"" + (temporary.path() / "opened.tmp").string() + "\"\nmv \"" +
                (temporary.path() / "opened.tmp").string() + "\" \"" + (temporary.path() / "opened.txt").string() +
                "\"\n",
            /*executable=*/true);

  std::optional<ScopedEnvironmentVariable> path(std::in_place, "PATH",
                                                bin.string() + ":" + EnvironmentValue("PATH").value_or(""));
  const UpdaterRun run = RunUpdater(LaunchText("/update.xml"));
  path.reset();

  ASSERT_EQ(run.status, 0) << run.Describe();
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(temporary.path() / "opened.txt"); }, seconds(5)));
  EXPECT_EQ(ReadFile(temporary.path() / "opened.txt"), (client() / "docs/notes.txt").string() + "\n");
  EXPECT_EQ(ReadFile(client() / "docs/notes.txt"), document);
  EXPECT_EQ(static_cast<unsigned>(fs::status(client() / "docs/notes.txt").permissions()), 0644u);
  EXPECT_TRUE(ClientStarted());
  // A script run by mistake would create ran.txt in its working directory, which could be the
  // client directory or the document's folder, so both are checked.
  EXPECT_FALSE(fs::exists(client() / "ran.txt"));
  EXPECT_FALSE(fs::exists(client() / "docs/ran.txt"));
}

// Names and addresses from the server reach the terminal and update.log with
// their control characters spelled out: one report, one line. (A name with
// control characters is refused; its refusal names it.)
TEST_F(UpdaterEndToEndTest, ControlCharactersFromTheServerNeverBreakALine) {
  // The numeric references decode to control characters: 27 is escape, 7 is bell, 10 and 13 are
  // line feed and carriage return, and 155 is U+009B, a one-character form of escape plus bracket.
  // The first entry carries them in its name and the second in its address, so both ways into a
  // message are tried.
  WriteManifest("update.xml", "<file name=\"evil&#27;[2J&#27;]0;owned&#7;&#10;x.txt\" path=\"\" size=\"1\" md5=\"" +
                                  DigestOf("x") + "\" must=\"YES\"><url>" + nginx->Url("/none") +
                                  "</url></file><file name=\"x.txt\" path=\"\" size=\"1\" md5=\"" + DigestOf("x") +
                                  "\" must=\"YES\"><url>" + nginx->Url("/none") +
                                  "?&#13;&#10;[2024-March-05 Tuesday, 14:03:11] forged&#155;31m</url></file>");
  const UpdaterRun run = RunUpdater(LaunchText("/update.xml"));
  EXPECT_EQ(run.status, 1) << run.Describe();
  for (const std::string& text : {run.out, run.err}) {
    EXPECT_EQ(text.find_first_of("\x1b\x07\r"), std::string::npos) << text;
    // U+009B is the two bytes C2 9B in UTF-8. The check above looks for single bytes and would
    // miss it.
    EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos) << text;
  }
  EXPECT_NE(run.err.find("evil\\x1b[2J\\x1b]0;owned\\x07\\nx.txt"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("?\\r\\n[2024-March-05 Tuesday, 14:03:11] forged\\u009b31m"), std::string::npos) << run.err;
  std::istringstream log(ReadFile(client() / "update.log"));
  int lines = 0;
  for (std::string line; std::getline(log, line); ++lines) {
    // Each line of the log begins with a date in brackets, so a line starting otherwise, or with
    // the date planted in the address, would be a piece broken off a message.
    EXPECT_EQ(line.rfind("[20", 0), 0u) << line;
    EXPECT_NE(line.rfind("[2024-March-05", 0), 0u) << "a forged line: " << line;
  }
  // An empty log would pass the loop without a single check, so at least one line is required.
  EXPECT_GE(lines, 1);
}

TEST_F(UpdaterEndToEndTest, InterruptCancelsCleanlyAndKeepsThePartialFile) {
  if (TestsWindowsProgram()) GTEST_SKIP() << kLinuxOnly << "SIGINT (a Windows console gets Ctrl-C as a console event)";
  const std::string big = NoiseBytes(3'000'000, 5);
  WriteFile(release() / "big.bin", big);
  // The slow address keeps the download going long enough for the signal to arrive in the middle
  // of it.
  WriteManifest("update.xml", Entry("big.bin", DigestOf(big), big.size(), {nginx->Url("/slow/big.bin")}));
  const fs::path partial = client() / "big.bin.dcw";

  auto updater = StartUpdater(LaunchText("/update.xml"));
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(partial) && fs::file_size(partial) > 50'000; }, seconds(10)));
  updater->Signal(SIGINT);
  EXPECT_EQ(updater->Wait(seconds(10)), 1);
  const std::string held = ReadFile(partial);
  ASSERT_GT(held.size(), 0u);
  EXPECT_EQ(held, big.substr(0, held.size()));
  // The partial file and its md5 stay behind as they do after a kill, so a later run can resume
  // from them.
  EXPECT_EQ(ReadFile(client() / "big.bin.dcw.md5"), DigestOf(big));
  EXPECT_FALSE(fs::exists(client() / "big.bin"));
  // Here the wait is meant to run out: a short pause gives a client started by mistake time to
  // show itself.
  EXPECT_FALSE(WaitUntil([&] { return fs::exists(client() / "started.txt"); }, milliseconds(300)));
  EXPECT_NE(ReadFile(temporary.path() / "updater.out").find("取消下载"), std::string::npos);
}

}  // namespace

namespace {

// The program's own options, and a launch text without addresses.
TEST(UpdaterCommandLineTest, OptionsAndUsageErrorsGiveTheirExitStatus) {
  TemporaryDirectory directory{"updater-e2e"};
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string output;  // expected in standard output or error
  };
  // Each row gives the arguments, the exit status and a text to be found in either output stream.
  // The last row has a launch text whose address list is only a separator, and that ends with
  // status 0, not as a usage error.
  const Case cases[] = {
      {{"--version"}, 0, "updater "},
      {{"--help"}, 0, "Usage: updater"},
      {{"--console", "--no-such-option"}, 2, "unknown option --no-such-option"},
      {{"--console", "url=|&execute=client.sh"}, 0, ""},
  };
  for (const auto& c : cases) {
    // The rows share one directory, so the check for update.log after the loop speaks for all of
    // them.
    ChildProcess updater(kUpdaterProgram, c.arguments, directory.path(), directory.path() / "out",
                         directory.path() / "err");
    EXPECT_EQ(updater.Wait(seconds(10)), c.status) << c.arguments.back();
    const std::string output = ReadOutput(directory.path() / "out") + ReadOutput(directory.path() / "err");
    EXPECT_NE(output.find(c.output), std::string::npos) << output;
  }
  // Nothing to do means nothing written.
  EXPECT_FALSE(fs::exists(directory.path() / "update.log"));
}

// --version names the project's version from CMake, and the commit when the
// program was built from a git checkout.
TEST(UpdaterCommandLineTest, VersionNamesTheProjectVersionAndTheCommit) {
  TemporaryDirectory directory{"updater-e2e"};
  ChildProcess updater(kUpdaterProgram, {"--version"}, directory.path(), directory.path() / "out",
                       directory.path() / "err");
  ASSERT_EQ(updater.Wait(seconds(10)), 0);
  const std::string out = ReadOutput(directory.path() / "out");
  const std::string version = std::string("updater ") + UPDATER_VERSION;
  // The output has to begin with the version; rfind with position 0 tests just the start. Whatever
  // follows is judged separately, since it depends on how the program was built.
  ASSERT_EQ(out.rfind(version, 0), 0u) << out;
  const std::string rest = out.substr(version.size());
  // A git checkout must add a space and the commit in parentheses, with at least 7 hex digits;
  // without one the line ends right after the version.
  if (fs::exists(fs::path(UPDATER_SOURCE_DIR) / ".git")) {
    EXPECT_TRUE(std::regex_match(rest, std::regex(R"( \(commit [0-9a-f]{7,}\)\n)"))) << out;
  } else {
    EXPECT_EQ(rest, "\n");
  }
}

}  // namespace

}  // namespace updater
