// Standard output is pointed at a pseudo-terminal, a file or a pipe for the
// length of one test; the interrupt flag is installed in a death test's child,
// so the test program's own signal handling stays as it was.
#include "os/Terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "tests/support/EnvironmentVariable.h"
#include "tests/support/TemporaryDirectory.h"

namespace updater {

namespace {

// Points descriptor 1 at `fd` until it goes.
class StandardOutputRedirect {
 public:
  // saved_ is filled before the body runs, so it still refers to the old output. The flush sends
  // text already buffered there; after dup2 it would end up in `fd`.
  explicit StandardOutputRedirect(int fd) : saved_(dup(STDOUT_FILENO)) {
    std::fflush(stdout);
    dup2(fd, STDOUT_FILENO);
  }
  // The flush comes first here too, so text written during the redirection goes to `fd`. Only then
  // is descriptor 1 restored and the saved duplicate closed, or every use would leak a descriptor.
  ~StandardOutputRedirect() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
  // A copy would restore and close the same saved descriptor a second time.
  StandardOutputRedirect(const StandardOutputRedirect&) = delete;
  StandardOutputRedirect& operator=(const StandardOutputRedirect&) = delete;

 private:
  int saved_;
};

TEST(TerminalTest, APseudoTerminalIsATerminalOfTheWidthItWasGiven) {
  // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test program.
  const int controller = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (controller < 0) GTEST_SKIP() << "no pseudo-terminals here: " << std::strerror(errno);
  // The device side can be opened only after it has been granted and unlocked, so these two calls
  // precede the open.
  ASSERT_EQ(grantpt(controller), 0);
  ASSERT_EQ(unlockpt(controller), 0);
  const int device = open(ptsname(controller), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(device, 0);
  // 97 differs from the common 80, so a built-in default width would not pass.
  const winsize size{.ws_row = 24, .ws_col = 97, .ws_xpixel = 0, .ws_ypixel = 0};
  ASSERT_EQ(ioctl(device, TIOCSWINSZ, &size), 0);

  // The answers are stored and checked after the redirection ends, because GoogleTest prints
  // failures to standard output and they would vanish into the device.
  bool isTerminal = false;
  std::size_t columns = 0;
  {
    const StandardOutputRedirect redirect(device);
    isTerminal = Terminal::StandardOutputIsTerminal();
    columns = Terminal::StandardOutputColumns();
  }
  close(device);
  close(controller);
  EXPECT_TRUE(isTerminal);
  EXPECT_EQ(columns, 97u);
}

TEST(TerminalTest, AFileOrAPipeIsNoTerminalAndHasNoWidth) {
  TemporaryDirectory directory("terminal-test");
  const int file = open(directory.File("out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  int pipeEnds[2];
  ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);

  for (const auto& [name, fd] : {std::pair<const char*, int>{"file", file}, {"pipe", pipeEnds[1]}}) {
    SCOPED_TRACE(name);
    // Both variables start with the opposite of what is expected, so a pass needs real answers.
    bool isTerminal = true;
    std::size_t columns = 1;
    {
      const StandardOutputRedirect redirect(fd);
      isTerminal = Terminal::StandardOutputIsTerminal();
      columns = Terminal::StandardOutputColumns();
    }
    EXPECT_FALSE(isTerminal);
    EXPECT_EQ(columns, 0u);
  }
  close(file);
  close(pipeEnds[0]);
  close(pipeEnds[1]);
}

struct TermCase {
  const char* name;
  std::optional<std::string> term;
  bool takesEscapes;
};

TEST(TerminalTest, EveryTerminalButADumbOneTakesEscapes) {
  const TermCase cases[] = {
      {"Unset", std::nullopt, true}, {"Xterm", "xterm-256color", true}, {"Linux", "linux", true},
      {"Empty", "", true},           {"Dumb", "dumb", false},
  };
  for (const TermCase& row : cases) {
    SCOPED_TRACE(row.name);
    const ScopedEnvironmentVariable setting("TERM", row.term);  // unset for nothing
    EXPECT_EQ(Terminal::StandardOutputTakesEscapes(), row.takesEscapes);
  }
}

// The first signal sets the flag and the process goes on; the second of the
// same kind ends it at once.
TEST(TerminalDeathTest, TheFirstInterruptSetsTheFlagAndTheSecondEndsTheProcess) {
  // In this style the child is a fresh start of the test program that runs only this test, not a
  // bare fork of a process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const int number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(number));
    // Each exit code marks a step: 1 when the flag was already set or a second install returned
    // another flag, 2 when the first signal did not set it, 3 when the process outlived the
    // second. raise returns after the handler has run, so the flag can be read straight away.
    auto signalTwice = [number] {
      const std::atomic<bool>& flag = Terminal::InstallInterruptFlag();
      if (flag.load() || &Terminal::InstallInterruptFlag() != &flag) std::_Exit(1);
      raise(number);
      if (!flag.load()) std::_Exit(2);
      // EXPECT_EXIT matches its text against standard error, which is unbuffered, so the line is
      // out before the second signal ends the process.
      std::fprintf(stderr, "went on after the first\n");
      raise(number);
      std::_Exit(3);
    };
    EXPECT_EXIT(signalTwice(), testing::KilledBySignal(number), "went on after the first");
  }
}

}  // namespace

}  // namespace updater
