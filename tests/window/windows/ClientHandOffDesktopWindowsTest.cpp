// The hand-off with the real desktop actions on Windows: a running client
// window of the registered class gets message 2024, otherwise the client
// program (the end-to-end tests' stand-in, copied in as client.exe) is
// really started, and a file that is no program is refused with its reason.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/StandInClientWindow.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/XvfbDisplay.h"
#include "ui/Desktop.h"
#include "window/ClientHandOff.h"

namespace updater {

namespace {

namespace fs = std::filesystem;

// Message boxes and opened addresses go into one list, so a test can check their order as well as
// their text. Both calls report success.
class RecordingDesktop : public Desktop {
 public:
  bool ShowMessage(const std::string& title, const std::string& text, const Window*) override {
    calls.push_back("box " + title + ": " + text);
    return true;
  }
  bool OpenUrl(const std::string& url) override {
    calls.push_back("open " + url);
    return true;
  }
  std::vector<std::string> calls;
};

class ClientHandOffDesktopWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!display_.ok()) GTEST_SKIP() << "no display: no window can be made";
    fs::copy_file(fs::path(UPDATER_BINARY_DIR) / "tests/windows/e2e-stand-in-client.exe", directory_ / "client.exe");
    clientSettings.execute = "client.exe";
    // Every test program's windows share one display under wine: a class of
    // this test's own, so that another test's client window is never found.
    clientSettings.className = "GameClient-" + directory_.filename().string();
    clientSettings.kindid = 7;
    clientSettings.serverid = 3;
  }
  ClientHandOff::Outcome HandOff(Desktop& desktop = Desktop::System()) {
    DesktopHandOffActions actions(nullptr, desktop);
    ClientHandOff handOff(clientSettings, actions);
    handOff.SetClientDirectory(directory_.string());
    return handOff.Run();
  }
  // The line the started client writes, waited for up to ten seconds.
  std::optional<std::string> StartedWith() {
    for (int round = 0; round < 1000; ++round) {
      std::ifstream in(directory_ / "started.txt");
      std::string line;
      if (in && std::getline(in, line)) return line;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

  ClientSettings clientSettings;
  TemporaryDirectory temporary_{"handoff-desktop"};
  // Bound to the path inside `temporary_`, which therefore has to be declared first.
  const fs::path& directory_ = temporary_.path();

 private:
  XvfbDisplay display_;
};

TEST_F(ClientHandOffDesktopWindowsTest, RunningClientIsNotifiedAndNotStartedAgain) {
  StandInClientWindow client(clientSettings.className.c_str());
  EXPECT_EQ(HandOff(), ClientHandOff::Outcome::ClientNotified);
  const auto notification = client.NextNotification();
  ASSERT_TRUE(notification.has_value());
  EXPECT_EQ(notification->data, (std::array<long, 3>{2024, 20, 196615}));
  EXPECT_FALSE(fs::exists(directory_ / "started.txt"));
}

// The kindid is still 7 here, so only the different window class leads to the start.
TEST_F(ClientHandOffDesktopWindowsTest, NoClientWindowOfThatClassStartsTheProgram) {
  StandInClientWindow client("OtherGame");
  EXPECT_EQ(HandOff(), ClientHandOff::Outcome::ClientStarted);
  EXPECT_EQ(StartedWith(), "update=finish");
}

TEST_F(ClientHandOffDesktopWindowsTest, AFileThatIsNoProgramIsShownWithItsReason) {
  clientSettings.kindid = 0;
  clientSettings.error = "http://127.0.0.1/reinstall";
  std::ofstream(directory_ / "client.exe", std::ios::trunc | std::ios::binary) << "echo not a program\r\n";
  RecordingDesktop desktop;
  EXPECT_EQ(HandOff(desktop), ClientHandOff::Outcome::StartFailed);
  EXPECT_EQ(desktop.calls,
            (std::vector<std::string>{"box updater: client.exe 无法启动：不是可以运行的程序，需要重新下载安装",
                                      "open http://127.0.0.1/reinstall"}));
  EXPECT_FALSE(fs::exists(directory_ / "started.txt"));
}

}  // namespace

}  // namespace updater
