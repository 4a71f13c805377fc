// What a player sees of the check: the updater run with --console against
// nginx, on a client directory with too little room, with a check cache that
// remembers the files, and with --verify.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/files/CheckCache.h"
#include "os/File.h"
#include "tests/e2e/EndToEnd.h"
#include "tests/support/SmallDisk.h"

namespace updater {

namespace {

using namespace e2e;
using std::chrono::seconds;

class CheckEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kUpdaterProgram)) << kUpdaterProgram << " is not built";
    fs::create_directories(release());
    nginx = std::make_unique<Nginx>(release(), temporary.path() / "nginx");
    ASSERT_TRUE(nginx->Start()) << nginx->ErrorText();
    UseClient(temporary.path() / "client");
  }

  void UseClient(const fs::path& directory) {
    client_ = directory;
    fs::create_directories(client_);
    clientProgram_ = PlaceClientProgram(client_);
  }

  fs::path release() const { return temporary.path() / "release"; }

  // Publishes `content` as `name` and lists it with `listedSize` (its true size by default).
  std::string Publish(const std::string& name, const std::string& content,
                      std::optional<std::size_t> listedSize = std::nullopt) {
    WriteFile(release() / name, content);
    return FileElement({.name = name,
                        .size = listedSize.value_or(content.size()),
                        .md5 = DigestOf(content),
                        .urls = {nginx->Url("/" + name)}});
  }

  UpdaterRun Run(const std::string& entries, std::vector<std::string> options = {}) {
    WriteFile(release() / "update.xml", ManifestText(entries));
    options.insert(options.begin(), "--console");
    options.push_back("url=" + nginx->Url("/update.xml") + "&execute=" + clientProgram_);
    ChildProcess updater(kUpdaterProgram, options, client_, temporary.path() / "out", temporary.path() / "err");
    return FinishRun(updater, temporary.path() / "out", temporary.path() / "err", seconds(30));
  }

  TemporaryDirectory temporary{"check-e2e"};
  std::unique_ptr<Nginx> nginx;
  fs::path client_;
  std::string clientProgram_;
};

TEST_F(CheckEndToEndTest, WhenTheFilesDoNotFitNothingIsFetchedAndThePlayerIsTold) {
  SmallDisk disk(2u << 20);
  SKIP_UNLESS_MOUNTED(disk);
  UseClient(disk.path());
  const std::string entries = Publish("a.bin", NoiseBytes(900'000, 1)) + Publish("b.bin", NoiseBytes(900'000, 2));
  const UpdaterRun run = Run(entries);
  ASSERT_EQ(run.status, 1) << run.Describe();
  EXPECT_NE(run.err.find("磁盘空间不足：本次更新需要2.7 MB，客户端目录所在的磁盘只有"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("可用，没有下载任何文件！"), std::string::npos) << run.err;
  EXPECT_NE(ReadFile(client_ / "update.log").find("磁盘空间不足：本次更新需要2.7 MB"), std::string::npos);
  EXPECT_EQ(nginx->RequestCount("/a.bin") + nginx->RequestCount("/b.bin"), 0u);
  EXPECT_FALSE(fs::exists(client_ / "a.bin.dcw"));
  // The client still starts, as after any failed update.
  EXPECT_TRUE(WaitUntil([&] { return fs::exists(client_ / "started.txt"); }, seconds(5)));
}

// The manifest understates the size, so the check lets the download start;
// the answer's longer Content-Length would fill the disk. Unsigned, it may
// replace the listed size only up to what the check left over: the address
// is refused before a byte is written, and the log on that disk has room to
// say so.
TEST_F(CheckEndToEndTest, AnAnswerLongerThanTheSpaceLeftIsRefusedBeforeTheDiskFills) {
  SmallDisk disk(1u << 20);
  SKIP_UNLESS_MOUNTED(disk);
  UseClient(disk.path());
  WriteFile(client_ / "big.bin", "the old file");
  const UpdaterRun run = Run(Publish("big.bin", NoiseBytes(3'000'000, 3), 1000));
  ASSERT_EQ(run.status, 1) << run.Describe();
  const std::string line = "下载文件" + nginx->Url("/big.bin") + " 失败！内容 3000000 字节超过本次更新允许的 ";
  EXPECT_NE(run.err.find(line), std::string::npos) << run.Describe();
  EXPECT_NE(ReadFile(client_ / "update.log").find(line), std::string::npos);
  EXPECT_EQ(ReadFile(client_ / "big.bin"), "the old file");
  EXPECT_FALSE(fs::exists(client_ / "big.bin.dcw"));
}

TEST_F(CheckEndToEndTest, TheCheckCacheIsBelievedUntilVerifyIsAsked) {
  if (TestsWindowsProgram()) GTEST_SKIP() << kLinuxOnly << "the cache the test writes holds a Linux file identity";
  const std::string content = NoiseBytes(200'000, 4);
  WriteFile(client_ / "a.bin", content);
  const std::string entries = Publish("a.bin", content);
  // A cache that wrongly remembers the file as something else: believed
  // while the file is unchanged, so the file is fetched (and is the same).
  FileIdentity identity;
  ASSERT_EQ(LookAtPath((client_ / "a.bin").string(), &identity), PathKind::Regular);
  CheckCache lying;
  lying.Record("a.bin", identity, identity.changedNs + 5'000'000'000, DigestOf("something else"));
  lying.Finish();
  ASSERT_TRUE(lying.Save((client_ / CheckCache::kFileName).string()));

  const UpdaterRun verified = Run(entries, {"--verify"});
  ASSERT_EQ(verified.status, 0) << verified.Describe();
  EXPECT_EQ(nginx->RequestCount("/a.bin"), 0u);
  EXPECT_NE(verified.out.find("所有文件都是最新的"), std::string::npos) << verified.out;

  ASSERT_TRUE(lying.Save((client_ / CheckCache::kFileName).string()));
  const UpdaterRun cached = Run(entries);
  ASSERT_EQ(cached.status, 0) << cached.Describe();
  EXPECT_EQ(nginx->RequestCount("/a.bin"), 1u);
  EXPECT_EQ(ReadFile(client_ / "a.bin"), content);
}

}  // namespace

}  // namespace updater
