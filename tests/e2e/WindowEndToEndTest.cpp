// The built updater with its window (no --console), run as a child process on
// a private X server in a temporary client directory, against nginx serving a
// release made by the test.
#include <gtest/gtest.h>

#include <cstdlib>

#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/EndToEnd.h"
#include "tests/support/StandInClientWindow.h"
#include "tests/support/XvfbDisplay.h"

namespace updater {

namespace {

using namespace e2e;
using std::chrono::seconds;

const std::string kClientScript = "#!/bin/sh\necho \"$@\" > started.txt\n";

class WindowEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kUpdaterProgram)) << kUpdaterProgram << " is not built";
    // In a sanitizer build the updater's exit status must not count libdbus's
    // connection, which SDL's X11 start-up leaves open until the process ends.
    setenv("LSAN_OPTIONS", "suppressions=" UPDATER_SOURCE_DIR "/tests/support/lsan-system-libraries.supp", 0);
    xvfb = std::make_unique<XvfbDisplay>();
    if (!xvfb->ok()) GTEST_SKIP() << "Xvfb is not available";
    fs::create_directories(release());
    fs::create_directories(client());
    WriteFile(client() / "client.sh", kClientScript, /*executable=*/true);
    nginx = std::make_unique<Nginx>(release(), temporary.path() / "nginx", 512 * 1024);
    ASSERT_TRUE(nginx->Start()) << nginx->ErrorText();
  }
  void TearDown() override {
    nginx.reset();
    xvfb.reset();
  }

  fs::path release() const { return temporary.path() / "release"; }
  fs::path client() const { return temporary.path() / "client"; }

  // Two files, served slowly enough that the list is on show for a moment.
  void MakeRelease() {
    a = NoiseBytes(400'000, 11);
    b = "the readme\n";
    WriteFile(release() / "data/a.bin", a);
    WriteFile(release() / "readme.txt", b);
    WriteFile(release() / "update.xml",
              "<?xml version=\"1.0\"?><manifest><filelist>" + Entry("a.bin", "data", a, "/slow/data/a.bin") +
                  Entry("readme.txt", "", b, "/slow/readme.txt") + "</filelist></manifest>");
  }
  std::string Entry(const std::string& name, const std::string& path, const std::string& content,
                    const std::string& urlPath) const {
    return "<file name=\"" + name + "\" path=\"" + path + "\" size=\"" + std::to_string(content.size()) +
           "\" md5=\"" + DigestOf(content) + "\" must=\"YES\"><url>" + nginx->Url(urlPath) + "</url></file>";
  }

  std::optional<int> RunUpdater(const std::string& launchText) {
    ChildProcess updater(kUpdaterProgram, {launchText}, client(), temporary.path() / "updater.out",
                         temporary.path() / "updater.err");
    return updater.Wait(seconds(20));
  }
  std::string Errors() const { return ReadFile(temporary.path() / "updater.err"); }

  bool ClientStarted() {
    return WaitUntil([&] { return fs::exists(client() / "started.txt"); }, seconds(5));
  }

  TemporaryDirectory temporary{"updater-e2e"};
  std::unique_ptr<XvfbDisplay> xvfb;
  std::unique_ptr<Nginx> nginx;
  std::string a;
  std::string b;
};

TEST_F(WindowEndToEndTest, TheWindowUpdatesTheClientThenStartsIt) {
  MakeRelease();
  ASSERT_EQ(RunUpdater("url=" + nginx->Url("/update.xml") + "&execute=client.sh&title=Demo"), 0) << Errors();
  EXPECT_EQ(ReadFile(client() / "data/a.bin"), a);
  EXPECT_EQ(ReadFile(client() / "readme.txt"), b);
  ASSERT_TRUE(ClientStarted());
  EXPECT_EQ(ReadFile(client() / "started.txt"), "update=finish\n");
}

TEST_F(WindowEndToEndTest, ARunningClientIsNotifiedInsteadOfStarted) {
  MakeRelease();
  StandInClientWindow running("GameClient");
  ASSERT_EQ(RunUpdater("url=" + nginx->Url("/update.xml") +
                       "&execute=client.sh&class=GameClient&kindid=7&serverid=3"),
            0)
      << Errors();
  EXPECT_EQ(ReadFile(client() / "readme.txt"), b);
  auto notification = running.NextNotification();
  ASSERT_TRUE(notification.has_value());
  EXPECT_EQ(notification->data[0], 2024);
  EXPECT_EQ(notification->data[1], 20);
  EXPECT_EQ(notification->data[2], 196615);
  EXPECT_FALSE(fs::exists(client() / "started.txt"));
}

TEST_F(WindowEndToEndTest, NoManifestAddressShowsNothingAndEndsAtOnce) {
  ASSERT_EQ(RunUpdater("execute=client.sh"), 0) << Errors();
  EXPECT_FALSE(fs::exists(client() / "started.txt"));
  EXPECT_TRUE(Errors().empty()) << Errors();
}

}  // namespace

}  // namespace updater
