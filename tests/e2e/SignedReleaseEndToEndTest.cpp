// Signed releases as an operator makes them: keys and signatures from the real
// minisign tool, the manifest from updater-manifest, update.pub shipped beside
// a copy of the built updater, nginx serving the release.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/EndToEnd.h"

namespace updater {

namespace {

using namespace e2e;
using std::chrono::seconds;

// Runs the built updater against signed and unsigned releases and checks what gets installed, what
// is refused and what nginx was asked for. The signed tests keep one order: make keys, ship the
// public half beside the test's copy of the updater, write the release files, make the manifest,
// sign it. The signature covers the manifest's bytes, so a rewritten update.xml needs a new one.
// The client directory lives through a whole test, so a second run meets the files, the log and
// the update.release of the first.
const std::string kMinisign = "/usr/bin/minisign";

// Keeps four directories apart under one temporary directory: what nginx serves, what the player
// has, where the updater's copy and update.pub sit, and where minisign writes keys. Key files thus
// stay out of the manifest, which is made from the release directory.
class SignedReleaseEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kUpdaterProgram)) << kUpdaterProgram << " is not built";
    ASSERT_TRUE(fs::exists(kMinisign)) << "minisign is not installed (scripts/install-deps installs it)";
    fs::create_directories(release());
    fs::create_directories(client());
    fs::create_directories(program());
    fs::create_directories(keys());
    // The updater reads update.pub from its own directory: a copy of it in a
    // directory of this test's, so no other test sees the key.
    updater = CopyUpdaterTo(program());
    clientProgram = PlaceClientProgram(client());
    nginx = std::make_unique<Nginx>(release(), temporary.path() / "nginx");
    // A fatal failure in SetUp keeps the test body from running, so the tests can build addresses
    // from nginx without asking again whether it is up.
    ASSERT_TRUE(nginx->Start()) << nginx->ErrorText();
  }

  fs::path release() const { return temporary.path() / "release"; }
  fs::path client() const { return temporary.path() / "client"; }
  fs::path program() const { return temporary.path() / "program"; }
  fs::path keys() const { return temporary.path() / "keys"; }

  // Runs a shell command in the keys directory; its exit status.
  int Shell(const std::string& command) {
    // The keys directory is the working directory, so commands name key files without a path,
    // while a file elsewhere needs its full path. Both output streams go to files there, which are
    // read back for failure messages.
    ChildProcess shell("/bin/sh", {"-c", command}, keys(), keys() / "shell.out", keys() / "shell.err");
    const std::optional<int> status = shell.Wait(seconds(20));
    lastShellOutput = ReadFile(keys() / "shell.out") + ReadFile(keys() / "shell.err");
    // A command that yields no exit status counts as -1, so the callers' comparison with 0 fails
    // for it too.
    return status.value_or(-1);
  }

  // A key pair made by `minisign -G`, without a password (-W): deriving the
  // key of a password takes minisign many seconds, and the public key file
  // is the same either way.
  void MakeKey(const std::string& name) {
    ASSERT_EQ(Shell(kMinisign + " -G -W -p " + name + ".pub -s " + name + ".key"), 0) << lastShellOutput;
  }

  // `minisign -S` of the release's update.xml; `legacy` adds -l.
  void Sign(const std::string& keyName, bool legacy = false) {
    // minisign puts the signature beside the signed file, as update.xml.minisig, so it lands in
    // the directory nginx serves. Call this after the last change to update.xml: a later edit
    // leaves a signature that no longer matches.
    const std::string command =
        kMinisign + " -S" + (legacy ? " -l" : "") + " -s " + keyName + ".key -m " + (release() / "update.xml").string();
    ASSERT_EQ(Shell(command), 0) << lastShellOutput;
  }

  void Ship(const std::string& keyFileText) { WriteFile(program() / "update.pub", keyFileText); }

  // Options come first, then the release directory and the base address, the order the tool is
  // called with throughout. It needs nginx running for the address and the release files already
  // written, and it replaces update.xml, so Sign has to follow it.
  void MakeManifest(const std::vector<std::string>& extra) {
    std::vector<std::string> arguments = extra;
    arguments.push_back(release().string());
    arguments.push_back(nginx->Url(""));
    ChildProcess maker(kManifestMaker, arguments, temporary.path(), temporary.path() / "maker.out",
                       temporary.path() / "maker.err");
    ASSERT_EQ(maker.Wait(seconds(10)), 0) << ReadFile(temporary.path() / "maker.err");
  }

  UpdaterRun RunUpdater() {
    const std::string launch = "url=" + nginx->Url("/update.xml") + "&execute=" + clientProgram;
    // Starts the copy in the program directory, not kUpdaterProgram, because update.pub is looked
    // up beside the program. The client directory is the working directory, and that is where the
    // tests look for the installed files.
    ChildProcess run(updater.string(), {"--console", launch}, client(), temporary.path() / "updater.out",
                     temporary.path() / "updater.err");
    return FinishRun(run, temporary.path() / "updater.out", temporary.path() / "updater.err", seconds(20));
  }

  // Declared before nginx so that it is destroyed after it: members go in reverse order, and the
  // server's files lie in this directory.
  TemporaryDirectory temporary{"signed-e2e"};
  std::unique_ptr<Nginx> nginx;
  fs::path updater;           // this test's copy, update.pub beside it
  std::string clientProgram;  // the name execute= gives
  std::string lastShellOutput;
};

TEST_F(SignedReleaseEndToEndTest, AReleaseSignedByMinisignIsInstalledPrehashedAndLegacy) {
  MakeKey("release");
  Ship(ReadFile(keys() / "release.pub"));
  int number = 1;
  // Round 1 signs prehashed and round 2 legacy, both with the same key and client directory. The
  // release number rises with each round, because the updater refuses a release older than the one
  // it last accepted.
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    // The round number seeds the noise and picks the letter of data.txt ('b', then 'c'), so files
    // left by round 1 cannot satisfy the checks of round 2.
    const std::string content = NoiseBytes(40'000, static_cast<std::uint32_t>(number));
    WriteFile(release() / "game.bin", content);
    WriteFile(release() / "data.txt", std::string(5000, static_cast<char>('a' + number)));
    MakeManifest({"--release", std::to_string(number), "--expires", "2999-01-01T00:00:00Z", "--pack", "data.txt"});
    Sign("release", legacy);
    const UpdaterRun run = RunUpdater();
    ASSERT_EQ(run.status, 0) << run.Describe();
    EXPECT_EQ(ReadFile(client() / "game.bin"), content);
    EXPECT_EQ(ReadFile(client() / "data.txt"), std::string(5000, static_cast<char>('a' + number)));
    EXPECT_EQ(ReadFile(client() / "update.release"), std::to_string(number) + "\n");
    // The count runs over the whole life of this nginx: 1 after the first round and 2 after the
    // second means one signature request per run.
    EXPECT_EQ(nginx->RequestCount("/update.xml.minisig"), static_cast<std::size_t>(number));
    ++number;
  }
  const std::string manifest = ReadFile(release() / "update.xml");
  EXPECT_NE(manifest.find("sha256=\""), std::string::npos) << manifest;
  EXPECT_NE(manifest.find("<manifest release=\"2\" expires=\"2999-01-01T00:00:00Z\">"), std::string::npos) << manifest;
}

// The signed size binds what unsigned mirrors send: an answer announcing more
// fails its address before a byte is written, and the next mirror is used.
TEST_F(SignedReleaseEndToEndTest, ASignedSizeBindsEveryMirror) {
  MakeKey("release");
  Ship(ReadFile(keys() / "release.pub"));
  const std::string content = NoiseBytes(20'000, 7);
  WriteFile(release() / "game.bin", content);
  MakeManifest({"--release", "1"});
  // Written after MakeManifest, so the manifest does not list it as a file of its own. It is
  // 20,000 + 200,000 = 220,000 bytes long and begins with the right content, so only its length
  // gives it away at the start.
  WriteFile(release() / "big" / "game.bin", content + std::string(200'000, 'x'));
  std::string manifest = ReadFile(release() / "update.xml");
  const std::string url = "<url>" + nginx->Url("/game.bin") + "</url>";
  ASSERT_NE(manifest.find(url), std::string::npos) << manifest;
  // Puts the oversized address in front of the good one, so that the updater has to meet it first.
  // The edit comes before Sign, which makes the signature valid for the changed manifest.
  manifest.replace(manifest.find(url), url.size(), "<url>" + nginx->Url("/big/game.bin") + "</url>" + url);
  WriteFile(release() / "update.xml", manifest);
  Sign("release");

  const UpdaterRun run = RunUpdater();
  ASSERT_EQ(run.status, 0) << run.Describe();
  EXPECT_EQ(ReadFile(client() / "game.bin"), content);
  EXPECT_EQ(nginx->RequestCount("/big/game.bin"), 1u);
  const std::string log = ReadFile(client() / "update.log");
  EXPECT_NE(log.find("Content-Length 220000 字节超过签名列表中的 20000 字节"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(client() / "game.bin.dcw"));
}

TEST_F(SignedReleaseEndToEndTest, RotationTrustsTheOldAndTheNewKeyOfOneFile) {
  MakeKey("old");
  MakeKey("new");
  // The two key files are joined whole, one after the other, into a single update.pub. Release 1
  // is then signed with the old key and release 2 with the new one, without shipping the file
  // again.
  Ship(ReadFile(keys() / "old.pub") + ReadFile(keys() / "new.pub"));
  WriteFile(release() / "a.txt", "first\n");
  MakeManifest({"--release", "1"});
  Sign("old");
  UpdaterRun run = RunUpdater();
  ASSERT_EQ(run.status, 0) << run.Describe();
  EXPECT_EQ(ReadFile(client() / "a.txt"), "first\n");

  WriteFile(release() / "a.txt", "second\n");
  MakeManifest({"--release", "2"});
  Sign("new");
  run = RunUpdater();
  ASSERT_EQ(run.status, 0) << run.Describe();
  EXPECT_EQ(ReadFile(client() / "a.txt"), "second\n");
}

TEST_F(SignedReleaseEndToEndTest, NothingOfARefusedManifestIsFetchedAndTheRunFails) {
  MakeKey("release");
  MakeKey("stranger");
  Ship(ReadFile(keys() / "release.pub"));
  WriteFile(client() / "game.bin", "old\n");
  WriteFile(release() / "game.bin", "#!/bin/sh\necho attacker > pwned.txt\n");
  // Made once for all the cases below. Each case only changes the signature or, in the last one,
  // the manifest itself, so a refusal has the arranged cause and no other.
  MakeManifest({"--release", "3", "--execute", "game.bin"});

  struct Refusal {
    std::string name;
    std::function<void()> arrange;
    std::string reason;
  };
  // The order matters: the tampered case edits update.xml and nothing restores it, so it stands
  // last and the other two see the manifest as it was made.
  const std::vector<Refusal> refusals = {
      {"unsigned", [&] { fs::remove(release() / "update.xml.minisig"); }, "无法下载它的签名"},
      {"untrusted key", [&] { Sign("stranger"); }, " 不受信任"},
      {"tampered",
       [&] {
         Sign("release");
         std::string manifest = ReadFile(release() / "update.xml");
         // The text release=" is 9 characters long, so offset 9 from the match is the digit
         // itself. Turning 3 into 4 keeps the length and leaves valid XML; only the signature can
         // tell.
         manifest[manifest.find("release=\"3\"") + 9] = '4';
         WriteFile(release() / "update.xml", manifest);
       },
       " 的签名与更新清单不符"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    refusal.arrange();
    const UpdaterRun run = RunUpdater();
    EXPECT_EQ(run.status, 1) << run.Describe();
    EXPECT_NE(run.err.find(" 被拒绝："), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(refusal.reason), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("无法从给定的地址下载更新清单"), std::string::npos) << run.err;
    EXPECT_NE(ReadFile(client() / "update.log").find(refusal.reason), std::string::npos);
    EXPECT_EQ(ReadFile(client() / "game.bin"), "old\n");
    // Request counts add up over the rounds, so 0 here also covers the earlier cases: the file was
    // not even asked for.
    EXPECT_EQ(nginx->RequestCount("/game.bin"), 0u);
    EXPECT_FALSE(fs::exists(client() / "pwned.txt"));
    // The release number of a refused manifest must not be recorded, or a forged high number would
    // make the updater turn down real releases afterwards.
    EXPECT_FALSE(fs::exists(client() / "update.release"));
  }
}

TEST_F(SignedReleaseEndToEndTest, AnOlderOrExpiredReleaseIsRefused) {
  MakeKey("release");
  Ship(ReadFile(keys() / "release.pub"));
  WriteFile(release() / "a.txt", "five\n");
  MakeManifest({"--release", "5"});
  Sign("release");
  // Accepting release 5 records it in update.release, which is what the next two runs are measured
  // against.
  ASSERT_EQ(RunUpdater().status, 0);

  WriteFile(release() / "a.txt", "four\n");
  MakeManifest({"--release", "4"});
  Sign("release");
  UpdaterRun run = RunUpdater();
  EXPECT_EQ(run.status, 1) << run.Describe();
  EXPECT_NE(run.err.find("它的版本号4 比之前接受的版本号5 旧"), std::string::npos) << run.err;

  // Number 6 is above the accepted 5, so the version check passes and the past date alone is left
  // to cause the refusal. The last check then shows that 6 was not recorded.
  MakeManifest({"--release", "6", "--expires", "2001-01-01T00:00:00Z"});
  Sign("release");
  run = RunUpdater();
  EXPECT_EQ(run.status, 1) << run.Describe();
  EXPECT_NE(run.err.find("它已于2001-01-01T00:00:00Z过期"), std::string::npos) << run.err;
  EXPECT_EQ(ReadFile(client() / "a.txt"), "five\n");
  EXPECT_EQ(ReadFile(client() / "update.release"), "5\n");
}

// Without update.pub nothing is required: the same release, unsigned, works;
// a sha256 that does not match still stops the file.
TEST_F(SignedReleaseEndToEndTest, WithoutTrustedKeysUnsignedReleasesWorkAndSha256IsStillChecked) {
  WriteFile(release() / "a.bin", NoiseBytes(10'000, 9));
  WriteFile(release() / "b.txt", std::string(3000, 'b'));
  MakeManifest({"--pack", "b.txt"});
  UpdaterRun run = RunUpdater();
  ASSERT_EQ(run.status, 0) << run.Describe();
  EXPECT_EQ(nginx->RequestCount("/update.xml.minisig"), 0u);
  EXPECT_FALSE(fs::exists(client() / "update.release"));

  // The served files change under an unchanged md5 is impossible to arrange;
  // a sha256 in the manifest that names other content is the same fault.
  fs::remove(client() / "a.bin");
  // With both files gone the updater has to fetch them again; files that were still current would
  // leave no download to check.
  fs::remove(client() / "b.txt");
  std::string manifest = ReadFile(release() / "update.xml");
  // The match is 8 characters long, so at + 8 is the first hex digit. '0' becomes '1' and any
  // other digit becomes '0', so every sum changes while its length and the md5 stay as they were.
  for (std::size_t at = manifest.find("sha256=\""); at != std::string::npos; at = manifest.find("sha256=\"", at + 1)) {
    manifest[at + 8] = manifest[at + 8] == '0' ? '1' : '0';
  }
  WriteFile(release() / "update.xml", manifest);
  run = RunUpdater();
  EXPECT_EQ(run.status, 1) << run.Describe();
  EXPECT_FALSE(fs::exists(client() / "a.bin"));
  EXPECT_FALSE(fs::exists(client() / "b.txt"));
  const std::string log = ReadFile(client() / "update.log");
  // Both the plain and the packed file, each named by its address.
  EXPECT_NE(log.find("校验文件" + nginx->Url("/a.bin") + " 失败！"), std::string::npos) << log;
  EXPECT_NE(log.find("校验文件" + nginx->Url("/b.txt.packed") + " 失败！"), std::string::npos) << log;
}

TEST_F(SignedReleaseEndToEndTest, AnAddressServingAPageIsLoggedAndTheNextOneIsUsed) {
  WriteFile(release() / "maintenance.xml", "<html><body>Down for maintenance</body></html>\n");
  WriteFile(release() / "a.txt", "content\n");
  MakeManifest({});
  const std::string page = nginx->Url("/maintenance.xml");
  // Unlike RunUpdater it takes the whole address list, in which | separates addresses that are
  // tried from left to right.
  const auto run = [&](const std::string& urls) {
    ChildProcess process(updater.string(), {"--console", "url=" + urls + "&execute=" + clientProgram}, client(),
                         temporary.path() / "updater.out", temporary.path() / "updater.err");
    return FinishRun(process, temporary.path() / "updater.out", temporary.path() / "updater.err", seconds(20));
  };
  const UpdaterRun alone = run(page);
  EXPECT_EQ(alone.status, 1) << alone.Describe();
  EXPECT_FALSE(fs::exists(client() / "a.txt"));

  const UpdaterRun withFallback = run(page + "|" + nginx->Url("/update.xml"));
  EXPECT_EQ(withFallback.status, 0) << withFallback.Describe();
  EXPECT_EQ(ReadFile(client() / "a.txt"), "content\n");
  const std::string line = "更新清单" + page + " 被拒绝：内容不是含有manifest元素的XML文档";
  const std::string log = ReadFile(client() / "update.log");
  EXPECT_NE(log.find(line), std::string::npos) << log;
  // Both runs append to one update.log. A first and a last match at different places prove that
  // the line is there at least twice, from the run with the page alone and from the run with the
  // fallback.
  EXPECT_NE(log.find(line), log.rfind(line)) << "once per run: " << log;
}

}  // namespace

}  // namespace updater
