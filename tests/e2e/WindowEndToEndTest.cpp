// The built updater with its window (no --console), run as a child process on
// a private X server in a temporary client directory, against nginx serving a
// release made by the test. The Windows program runs there under wine; its
// stand-in client window is then a Windows window of the class asked
// (tests/windows/StandInClient.cpp).
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/EndToEnd.h"
#include "tests/support/EnvironmentVariable.h"
#include "tests/support/StandInClientWindow.h"
#include "tests/support/XvfbDisplay.h"

namespace updater {

namespace {

using namespace e2e;
using std::chrono::seconds;

// The client window a running game would have, of the class `className`, on
// the system of the updater under test; what it was sent, as message, wParam
// and lParam.
class RunningClient {
 public:
  RunningClient(const char* className, const fs::path& directory) {
    if (!TestsWindowsProgram()) {
      x11_ = std::make_unique<StandInClientWindow>(className);
      return;
    }
    // The stand-in's script runs it under wine (tests/windows/CMakeLists.txt).
    fs::path standIn(FromEnvironment("UPDATER_E2E_CLIENT", ""));
    standIn.replace_extension();
    notified_ = directory / "notified.txt";
    windows_ = std::make_unique<ChildProcess>(standIn.string(),
                                              std::vector<std::string>{"--window", className, "notified.txt"},
                                              directory, directory / "stand-in.out", directory / "stand-in.err");
    ready_ = WaitUntil([&] { return fs::exists(notified_.string() + ".ready"); }, seconds(20));
  }

  bool ready() const { return x11_ != nullptr || ready_; }

  std::optional<std::array<long, 3>> NextNotification() {
    if (x11_) {
      const auto notification = x11_->NextNotification();
      if (!notification) return std::nullopt;
      return notification->data;
    }
    if (!WaitUntil([&] { return fs::exists(notified_) && fs::file_size(notified_) > 0; }, seconds(5))) {
      return std::nullopt;
    }
    std::array<long, 3> values{};
    std::istringstream line(ReadFile(notified_));
    line >> values[0] >> values[1] >> values[2];
    return values;
  }

 private:
  std::unique_ptr<StandInClientWindow> x11_;
  std::unique_ptr<ChildProcess> windows_;
  fs::path notified_;
  bool ready_ = false;
};

class WindowEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kUpdaterProgram)) << kUpdaterProgram << " is not built";
    // In a sanitizer build the updater's exit status must not count libdbus's
    // connection, which SDL's X11 start-up leaves open until the process ends.
    SetEnvironmentValue("LSAN_OPTIONS", "suppressions=" UPDATER_SOURCE_DIR "/tests/support/lsan-system-libraries.supp",
                        /*overwrite=*/false);
    if (TestsWindowsProgram()) {
      // Wine's desktop process keeps to the display it started on: the
      // server is started by scripts/windows-e2e, on its Xvfb, for every row.
      if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no DISPLAY for the Windows program's window";
    } else {
      xvfb = std::make_unique<XvfbDisplay>();
      if (!xvfb->ok()) GTEST_SKIP() << "Xvfb is not available";
    }
    fs::create_directories(release());
    fs::create_directories(client());
    clientProgram = PlaceClientProgram(client());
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
    WriteFile(release() / "update.xml", ManifestText(Entry("a.bin", "data", a, "/slow/data/a.bin") +
                                                     Entry("readme.txt", "", b, "/slow/readme.txt")));
  }
  std::string Entry(const std::string& name, const std::string& path, const std::string& content,
                    const std::string& urlPath) const {
    return FileElement(
        {.name = name, .path = path, .size = content.size(), .md5 = DigestOf(content), .urls = {nginx->Url(urlPath)}});
  }

  std::optional<int> RunUpdater(const std::string& launchText) {
    ChildProcess updater(kUpdaterProgram, {launchText}, client(), temporary.path() / "updater.out",
                         temporary.path() / "updater.err");
    return updater.Wait(seconds(20));
  }
  std::string Errors() const { return ReadFile(temporary.path() / "updater.err"); }

  // A picture of the whole screen, from the X server's root window, in
  // `path`; true when ImageMagick's import made it.
  bool CaptureScreen(const fs::path& path) {
    ChildProcess import("/usr/bin/import", {"-window", "root", path.string()}, temporary.path(),
                        temporary.path() / "import.out", temporary.path() / "import.err");
    return import.Wait(seconds(10)) == 0 && fs::exists(path);
  }
  // How many colours the picture at `path` has (ImageMagick's %k); 0 when it
  // cannot be read.
  long ColoursOf(const fs::path& path) {
    ChildProcess identify("/usr/bin/identify", {"-format", "%k", path.string()}, temporary.path(),
                          temporary.path() / "identify.out", temporary.path() / "identify.err");
    if (identify.Wait(seconds(10)) != 0) return 0;
    return std::atol(ReadFile(temporary.path() / "identify.out").c_str());
  }

  bool ClientStarted() {
    return WaitUntil([&] { return fs::exists(client() / "started.txt"); }, seconds(5));
  }

  TemporaryDirectory temporary{"updater-e2e"};
  std::unique_ptr<XvfbDisplay> xvfb;
  std::unique_ptr<Nginx> nginx;
  std::string a;
  std::string b;
  std::string clientProgram;  // the name execute= gives
};

TEST_F(WindowEndToEndTest, TheWindowUpdatesTheClientThenStartsIt) {
  MakeRelease();
  ASSERT_EQ(RunUpdater("url=" + nginx->Url("/update.xml") + "&execute=" + clientProgram + "&title=Demo"), 0)
      << Errors();
  EXPECT_EQ(ReadFile(client() / "data/a.bin"), a);
  EXPECT_EQ(ReadFile(client() / "readme.txt"), b);
  ASSERT_TRUE(ClientStarted());
  EXPECT_EQ(ReadFile(client() / "started.txt"), "update=finish\n");
}

TEST_F(WindowEndToEndTest, ARunningClientIsNotifiedInsteadOfStarted) {
  MakeRelease();
  RunningClient running("GameClient", temporary.path());
  ASSERT_TRUE(running.ready()) << "the stand-in client window did not come up";
  ASSERT_EQ(RunUpdater("url=" + nginx->Url("/update.xml") + "&execute=" + clientProgram +
                       "&class=GameClient&kindid=7&serverid=3"),
            0)
      << Errors();
  EXPECT_EQ(ReadFile(client() / "readme.txt"), b);
  auto notification = running.NextNotification();
  ASSERT_TRUE(notification.has_value());
  EXPECT_EQ((*notification)[0], 2024);
  EXPECT_EQ((*notification)[1], 20);
  EXPECT_EQ((*notification)[2], 196615);  // server id 3 * 65536 + kind id 7
  EXPECT_FALSE(fs::exists(client() / "started.txt"));
}

TEST_F(WindowEndToEndTest, NoManifestAddressShowsNothingAndEndsAtOnce) {
  ASSERT_EQ(RunUpdater("execute=" + clientProgram), 0) << Errors();
  EXPECT_FALSE(fs::exists(client() / "started.txt"));
  EXPECT_TRUE(Errors().empty()) << Errors();
}

// The window while it fetches, as the X server shows it: kept in
// <build>/screenshots/ for people to look at (the Windows program's under
// wine beside the Linux program's).
TEST_F(WindowEndToEndTest, TheWindowOnTheScreenIsCaptured) {
  if (!fs::exists("/usr/bin/import")) GTEST_SKIP() << "ImageMagick's import is not installed";
  const std::string big = NoiseBytes(4'000'000, 12);
  WriteFile(release() / "big.bin", big);
  WriteFile(release() / "update.xml", ManifestText(Entry("big.bin", "", big, "/slow/big.bin")));
  const fs::path directory = fs::path(UPDATER_BINARY_DIR) / "screenshots";
  fs::create_directories(directory);
  const fs::path screenshot =
      directory / (std::string("updater-window-") + (TestsWindowsProgram() ? "windows" : "linux") + ".png");
  fs::remove(screenshot);
  const std::string launchText = "url=" + nginx->Url("/update.xml") + "&execute=" + clientProgram + "&title=更新Démo";
  ChildProcess updater(kUpdaterProgram, {launchText}, client(), temporary.path() / "updater.out",
                       temporary.path() / "updater.err");
  // Once the download has begun, the list shows it (before, a loading panel
  // may show); the screen is one colour until a window is drawn.
  const fs::path partial = client() / "big.bin.dcw";
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(partial) && fs::file_size(partial) > 32 + 100'000; }, seconds(30)))
      << Errors();
  ::sleep(1);
  ASSERT_TRUE(CaptureScreen(screenshot));
  EXPECT_GT(ColoursOf(screenshot), 16) << screenshot;
  std::cout << "screenshot: " << screenshot.string() << "\n";
}

}  // namespace

}  // namespace updater
