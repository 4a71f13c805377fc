// Ctrl-C on the Windows console: the console's control event, not a signal.
#include <windows.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "os/Terminal.h"

namespace updater {

namespace {

TEST(WindowsConsoleTest, CtrlCSetsTheInterruptFlagInsteadOfEndingTheProgram) {
  const std::atomic<bool>& interrupted = Terminal::InstallInterruptFlag();
  // The event goes to every process of the console: a console of our own
  // when we have none (under ctest the output is a pipe).
  if (GetConsoleWindow() == nullptr && !AllocConsole() && GetLastError() != ERROR_ACCESS_DENIED)
    GTEST_SKIP() << "no console to send Ctrl-C to";
  ASSERT_FALSE(interrupted.load());
  // Wine 8 sends no console control events (the call fails): the test runs
  // on Windows itself.
  if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0))
    GTEST_SKIP() << "the console cannot send Ctrl-C here (error " << GetLastError() << "; wine sends none)";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!interrupted.load() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Still running, with the flag set: the run cancels as on Linux.
  EXPECT_TRUE(interrupted.load());
}

}  // namespace

}  // namespace updater
