// The hand-off with the real desktop actions on a private X server: a running
// client window is notified through X11, otherwise the client program is
// really started.
#include <gtest/gtest.h>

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

class ClientHandOffDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!xvfb_.ok()) GTEST_SKIP() << "Xvfb is not available";
    // The stand-in client program leaves its arguments in its working directory.
    const fs::path program = directory_ / "client.sh";
    std::ofstream(program) << "#!/bin/sh\necho \"$@\" > started.txt\n";
    fs::permissions(program, fs::perms::owner_all);
    clientSettings.execute = "client.sh";
    clientSettings.className = "GameClient";
    clientSettings.kindid = 7;
    clientSettings.serverid = 3;
  }
  ClientHandOff::Outcome HandOff(Desktop& desktop = Desktop::System()) {
    DesktopHandOffActions actions(nullptr, desktop);
    ClientHandOff handOff(clientSettings, actions);
    handOff.SetClientDirectory(directory_.string());
    return handOff.Run();
  }

  // The marker the started client writes, waited for up to five seconds.
  std::optional<std::string> StartedWith() {
    const fs::path marker = directory_ / "started.txt";
    for (int round = 0; round < 500; ++round) {
      std::ifstream in(marker);
      std::string line;
      if (in && std::getline(in, line)) return line;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

  ClientSettings clientSettings;
  TemporaryDirectory temporary_{"handoff-desktop"};
  const fs::path& directory_ = temporary_.path();

 private:
  XvfbDisplay xvfb_;
};

TEST_F(ClientHandOffDesktopTest, RunningClientIsNotifiedAndNotStartedAgain) {
  StandInClientWindow client("GameClient");
  EXPECT_EQ(HandOff(), ClientHandOff::Outcome::ClientNotified);
  auto notification = client.NextNotification();
  ASSERT_TRUE(notification.has_value());
  EXPECT_EQ(notification->format, 32);
  EXPECT_EQ(notification->data[0], 2024);
  EXPECT_EQ(notification->data[1], 20);
  EXPECT_EQ(notification->data[2], 196615);
  EXPECT_FALSE(fs::exists(directory_ / "started.txt"));
}

TEST_F(ClientHandOffDesktopTest, KindIdZeroStartsTheProgramEvenWithTheClientRunning) {
  StandInClientWindow client("GameClient");
  clientSettings.kindid = 0;
  EXPECT_EQ(HandOff(), ClientHandOff::Outcome::ClientStarted);
  EXPECT_EQ(StartedWith(), "update=finish");
}

TEST_F(ClientHandOffDesktopTest, NoClientWindowOfThatClassStartsTheProgram) {
  StandInClientWindow client("OtherGame");
  EXPECT_EQ(HandOff(), ClientHandOff::Outcome::ClientStarted);
  EXPECT_EQ(StartedWith(), "update=finish");
}

// Stands in for the desktop's message box and address opener.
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

// The client program is there but the system cannot start it: the player sees
// why, then the error address, as for a missing client.
TEST_F(ClientHandOffDesktopTest, AClientThatCannotStartIsShownWithItsReason) {
  clientSettings.kindid = 0;
  clientSettings.error = "http://127.0.0.1/reinstall";
  struct Case {
    std::string content;
    fs::perms permissions;
    std::string reason;
  };
  for (const Case& c :
       {Case{"#!/bin/sh\necho \"$@\" > started.txt\n", fs::perms::owner_read | fs::perms::owner_write, "没有执行权限"},
        Case{"echo \"$@\" > started.txt\n", fs::perms::owner_all, "不是可以运行的程序"}}) {
    const fs::path program = directory_ / "client.sh";
    std::ofstream(program, std::ios::trunc) << c.content;
    fs::permissions(program, c.permissions);
    RecordingDesktop desktop;
    EXPECT_EQ(HandOff(desktop), ClientHandOff::Outcome::StartFailed);
    EXPECT_EQ(desktop.calls,
              (std::vector<std::string>{"box updater: client.sh 无法启动：" + c.reason + "，需要重新下载安装",
                                        "open http://127.0.0.1/reinstall"}));
    EXPECT_FALSE(fs::exists(directory_ / "started.txt"));
  }
}

}  // namespace

}  // namespace updater
