// The hand-off with the real desktop actions on a private X server: a running
// client window is notified through X11, otherwise the client program is
// really started.
#include "window/ClientHandOff.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/XvfbDisplay.h"
#include "tests/support/StandInClientWindow.h"
#include "tests/support/TemporaryDirectory.h"
#include "ui/Desktop.h"

namespace {

namespace fs = std::filesystem;

class ClientHandOffDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!xvfb_.ok()) GTEST_SKIP() << "Xvfb is not available";
    // The stand-in client program leaves its arguments in its working directory.
    const fs::path program = directory_ / "client.sh";
    // The temporary stream closes at the end of this statement, so the whole script is on disk
    // before anything runs it. The script writes to a relative path, so the marker appears where
    // StartedWith looks only if the client is started in its own directory.
    std::ofstream(program) << "#!/bin/sh\necho \"$@\" > started.txt\n";
    fs::permissions(program, fs::perms::owner_all);
    options.execute = "client.sh";
    options.className = "GameClient";
    options.kindid = 7;
    options.serverid = 3;
  }
  // The hand-off is built from the options as they stand at this call, so a test changes them
  // before calling, as the kind id test does.
  ClientHandOff::Outcome HandOff() {
    DesktopHandOffActions actions(nullptr, Desktop::System());
    ClientHandOff handOff(options, actions);
    handOff.SetClientDirectory(directory_.string());
    return handOff.Run();
  }

  // The marker the started client writes, waited for up to five seconds.
  std::optional<std::string> StartedWith() {
    const fs::path marker = directory_ / "started.txt";
    for (int round = 0; round < 500; ++round) {
      std::ifstream in(marker);
      std::string line;
      // A marker that exists but is still empty makes getline fail, so it is polled again instead
      // of being returned as an empty line. 500 rounds of 10 ms make the five seconds.
      if (in && std::getline(in, line)) return line;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

  LaunchOptions options;
  TemporaryDirectory temporary_{"handoff-desktop"};
  // This refers into temporary_ and must stay declared after it, since members are initialised in
  // order of declaration.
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
  // The server id fills the upper 16 bits and the kind id the lower ones: 3 * 65536 + 7 = 196615.
  EXPECT_EQ(notification->data[2], 196615);
  EXPECT_FALSE(fs::exists(directory_ / "started.txt"));
}

TEST_F(ClientHandOffDesktopTest, KindIdZeroStartsTheProgramEvenWithTheClientRunning) {
  StandInClientWindow client("GameClient");
  options.kindid = 0;
  EXPECT_EQ(HandOff(), ClientHandOff::Outcome::ClientStarted);
  EXPECT_EQ(StartedWith(), "update=finish");
}

TEST_F(ClientHandOffDesktopTest, NoClientWindowOfThatClassStartsTheProgram) {
  StandInClientWindow client("OtherGame");
  EXPECT_EQ(HandOff(), ClientHandOff::Outcome::ClientStarted);
  EXPECT_EQ(StartedWith(), "update=finish");
}

}  // namespace
