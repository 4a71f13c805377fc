/*
 * Tests the last step of the updater, which either notifies a running client, starts the client
 * program, or reports why it could not. RecordingActions replaces the desktop: it writes each
 * request down as a line of text and answers from its public fields. Each test sets up the client
 * settings and those answers, calls Run on a ClientHandOff, and compares the outcome and the exact
 * sequence of calls. The client directory is a real temporary one, because the hand-off looks at
 * the program file before it starts it.
 */
#include "window/ClientHandOff.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "os/FileFaults.h"
#include "os/ShownPath.h"
#include "tests/support/TemporaryDirectory.h"

namespace updater {

namespace {

// Records what the hand-off asks of the desktop and answers as told.
class RecordingActions : public HandOffActions {
 public:
  bool ShowMessage(const std::string& title, const std::string& text) override {
    calls.push_back("box " + title + ": " + text);
    return boxShown;
  }
  bool OpenAddress(const std::string& address) override {
    calls.push_back("open " + address);
    return true;
  }
  bool NotifyRunningClient(const std::string& windowClass, std::uint32_t message, std::uint32_t firstParameter,
                           std::uint32_t secondParameter) override {
    calls.push_back("notify " + windowClass + " " + std::to_string(message) + " " + std::to_string(firstParameter) +
                    " " + std::to_string(secondParameter));
    return clientRunning;
  }
  // The call is recorded before the answer is chosen, so a refused start shows up in the list too.
  // The failure kind is written only when the start is refused.
  Status StartClient(const std::string& program, const std::string& workingDirectory, StartFailure* failure) override {
    calls.push_back("start " + program + " in " + workingDirectory);
    if (startWorks) return Status();
    *failure = startFailure;
    // This status reads "cannot start Client.bin: refused", the text that the expected boxes and
    // log lines below contain.
    return SystemError(FileOperation::Start, "Client.bin", EACCES, "refused");
  }

  bool boxShown = true;
  bool clientRunning = false;
  bool startWorks = true;
  StartFailure startFailure = StartFailure::Other;
  std::vector<std::string> calls;
};

class ClientHandOffTest : public ::testing::Test {
 protected:
  // Leaves a client that is present and an error address that is set, so a test changes only what
  // it is about. The file is never executed, so its content does not matter.
  void SetUp() override {
    std::ofstream(directory / "Client.bin") << "client";
    client.execute = "Client.bin";
    client.error = "http://127.0.0.1/reinstall";
  }
  // Sets the directory and the application name, which becomes the title of the box, before
  // running. Tests that call handOff.Run() directly on a new object set the directory themselves
  // and get whatever title is the default.
  ClientHandOff::Outcome Run(ClientHandOff& handOff) {
    handOff.SetClientDirectory(directory.string());
    handOff.SetApplicationName("updater");
    return handOff.Run();
  }

  // The hand-off joins the directory and the program's name with '/', which
  // Windows takes as a separator too.
  std::string Start() const { return "start " + directory.string() + "/Client.bin in " + directory.string(); }

  TemporaryDirectory temporary{"handoff"};
  // Refers into temporary, so it must stay declared after it: members are initialised in
  // declaration order.
  const std::filesystem::path& directory = temporary.path();
  ClientSettings client;
  RecordingActions actions;
};

TEST_F(ClientHandOffTest, SecondParameterPutsTheServerIdHighAndTheKindIdLow) {
  // 3 * 65536 + 7 = 196615. The second check fills both halves, which shows that neither spills
  // into the other nor loses its top bit.
  EXPECT_EQ(HandOffSecondParameter(3, 7), 196615u);
  EXPECT_EQ(HandOffSecondParameter(0xFFFF, 0xFFFF), 0xFFFFFFFFu);
}

TEST_F(ClientHandOffTest, WhenToSearchForARunningClient) {
  struct Case {
    std::uint16_t kindId;
    std::string windowClass;
    bool running;
    bool searched;
    ClientHandOff::Outcome outcome;
  } cases[] = {
      {0, "GameClient", true, false, ClientHandOff::Outcome::ClientStarted},
      {7, "", true, false, ClientHandOff::Outcome::ClientStarted},
      {7, "GameClient", false, true, ClientHandOff::Outcome::ClientStarted},
      {7, "GameClient", true, true, ClientHandOff::Outcome::ClientNotified},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kindId) + " '" + c.windowClass + "'");
    client.kindid = c.kindId;
    client.serverid = 3;
    client.className = c.windowClass;
    // A new recorder for each row keeps the calls of earlier rows out of the comparison.
    RecordingActions recorder;
    recorder.clientRunning = c.running;
    ClientHandOff handOff(client, recorder);
    handOff.SetClientDirectory(directory.string());
    EXPECT_EQ(handOff.Run(), c.outcome);
    std::vector<std::string> expected;
    // The last number is server id 3 and kind id 7 packed together, as in the test above.
    if (c.searched) expected.push_back("notify GameClient 2024 20 196615");
    // A search that finds no client falls through to a start, so the third row expects both lines,
    // in this order.
    if (c.outcome == ClientHandOff::Outcome::ClientStarted) expected.push_back(Start());
    EXPECT_EQ(recorder.calls, expected);
  }
}

TEST_F(ClientHandOffTest, MissingClientShowsTheBoxThenOpensTheErrorAddress) {
  client.execute = "Gone.bin";
  // With the kind id and class name set, a search would be possible; the expected calls hold no
  // notify line, so a missing program is reported before any search.
  client.kindid = 7;
  client.className = "GameClient";
  ClientHandOff handOff(client, actions);
  EXPECT_EQ(Run(handOff), ClientHandOff::Outcome::ClientMissing);
  EXPECT_EQ(actions.calls, (std::vector<std::string>{"box updater: Gone.bin 不存在，需要重新下载安装",
                                                     "open http://127.0.0.1/reinstall"}));
}

TEST_F(ClientHandOffTest, NothingIsOpenedWhenTheBoxCannotBeShown) {
  client.execute = "Gone.bin";
  // The address opens only after a box that was really shown, so here the list ends with the box.
  actions.boxShown = false;
  ClientHandOff handOff(client, actions);
  EXPECT_EQ(Run(handOff), ClientHandOff::Outcome::ClientMissing);
  EXPECT_EQ(actions.calls, (std::vector<std::string>{"box updater: Gone.bin 不存在，需要重新下载安装"}));
}

TEST_F(ClientHandOffTest, NoProgramNameOrADirectoryCountsAsMissing) {
  for (const std::string execute : {"", "data"}) {
    // "data" exists, but as a directory: existence alone is not enough for the hand-off to count a
    // program as present.
    std::filesystem::create_directories(directory / "data");
    client.execute = execute;
    client.error.clear();
    RecordingActions recorder;
    ClientHandOff handOff(client, recorder);
    handOff.SetClientDirectory(directory.string());
    EXPECT_EQ(handOff.Run(), ClientHandOff::Outcome::ClientMissing);
    // An empty error address is still handed over (and the desktop refuses it).
    EXPECT_EQ(recorder.calls,
              (std::vector<std::string>{"box updater: " + execute + " 不存在，需要重新下载安装", "open "}));
  }
}

TEST_F(ClientHandOffTest, RunsOnceOnly) {
  ClientHandOff handOff(client, actions);
  EXPECT_FALSE(handOff.done());
  EXPECT_EQ(Run(handOff), ClientHandOff::Outcome::ClientStarted);
  // The second call does nothing but report AlreadyDone; the single start line below confirms that
  // no action was repeated.
  EXPECT_EQ(handOff.Run(), ClientHandOff::Outcome::AlreadyDone);
  EXPECT_TRUE(handOff.done());
  EXPECT_EQ(actions.calls, (std::vector<std::string>{Start()}));
}

// A client program that is there but does not start is not silent: the box
// says why, the error address follows it, and the log keeps the system's reason.
struct FailedStartCase {
  const char* name;
  StartFailure failure;
  bool boxShown;
  std::string boxText;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// FailedStartCase. Without it, the parameter would be printed as raw bytes.
void PrintTo(const FailedStartCase& c, std::ostream* out) { *out << c.name; }

// The fixture comes from ClientHandOffTest and only the parameter interface is added, since
// TestWithParam would bring in a second ::testing::Test base.
class FailedStartTest : public ClientHandOffTest, public testing::WithParamInterface<FailedStartCase> {};

TEST_P(FailedStartTest, IsShownThenTheErrorAddressOpens) {
  const FailedStartCase& c = GetParam();
  actions.startWorks = false;
  actions.startFailure = c.failure;
  actions.boxShown = c.boxShown;
  std::vector<std::string> lines;
  ClientHandOff handOff(client, actions);
  handOff.SetLog([&lines](const std::string& line) { lines.push_back(line); });
  EXPECT_EQ(Run(handOff), ClientHandOff::Outcome::StartFailed);
  std::vector<std::string> expected = {Start(), "box updater: " + c.boxText};
  // The start and the box are expected in every case; the address follows only when the box was
  // shown.
  if (c.boxShown) expected.push_back("open http://127.0.0.1/reinstall");
  EXPECT_EQ(actions.calls, expected);
  // The log holds one line, the box's text followed by the status in parentheses, and it is
  // written even when the box could not be shown.
  EXPECT_EQ(lines, (std::vector<std::string>{c.boxText + " (cannot start Client.bin: refused)"}));
}

// A program that cannot even be looked at is not taken for a missing one: it
// fails as a start does, with the system's words.
TEST_F(ClientHandOffTest, AProgramThatCannotBeLookedAtFailsWithTheSystemsReason) {
  std::vector<std::string> lines;
  ClientHandOff handOff(client, actions);
  handOff.SetLog([&lines](const std::string& line) { lines.push_back(line); });
  // Makes the next look at Client.bin fail with EIO. The file itself exists, so the failure can
  // come only from this injected fault.
  FileFaults::FailNext(FileCall::LookAt, EIO, "Client.bin");
  EXPECT_EQ(Run(handOff), ClientHandOff::Outcome::StartFailed);
  // The fault must have been used up; otherwise the hand-off never looked at the file and the test
  // would prove nothing. The Reset after it keeps a leftover fault from reaching later tests.
  EXPECT_FALSE(FileFaults::Pending());
  FileFaults::Reset();
  const std::string detail = "cannot stat " + ShownPath(directory.string() + "/Client.bin") + ": " + std::strerror(EIO);
  const std::string text = "Client.bin 无法启动：" + detail;
  // There is no start line: the hand-off gives up before it tries the program, but still shows the
  // box and opens the address.
  EXPECT_EQ(actions.calls, (std::vector<std::string>{"box updater: " + text, "open http://127.0.0.1/reinstall"}));
  EXPECT_EQ(lines, (std::vector<std::string>{text + " (" + detail + ")"}));
}

// The first three reasons have their own wording with the advice to download again.
// StartFailure::Other has none, so the box carries the status text itself, and the log line then
// contains that text twice. The last row repeats NotAProgram with a box that cannot be shown.
INSTANTIATE_TEST_SUITE_P(Reasons, FailedStartTest,
                         testing::Values(FailedStartCase{"NotExecutable", StartFailure::NotExecutable, true,
                                                         "Client.bin 无法启动：没有执行权限，需要重新下载安装"},
                                         FailedStartCase{"NotAProgram", StartFailure::NotAProgram, true,
                                                         "Client.bin 无法启动：不是可以运行的程序，需要重新下载安装"},
                                         FailedStartCase{"GoneMeanwhile", StartFailure::Missing, true,
                                                         "Client.bin 不存在，需要重新下载安装"},
                                         FailedStartCase{"SpawnFailed", StartFailure::Other, true,
                                                         "Client.bin 无法启动：cannot start Client.bin: refused"},
                                         FailedStartCase{"NoBoxNothingOpened", StartFailure::NotAProgram, false,
                                                         "Client.bin 无法启动：不是可以运行的程序，需要重新下载安装"}),
                         [](const testing::TestParamInfo<FailedStartCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

}  // namespace updater
