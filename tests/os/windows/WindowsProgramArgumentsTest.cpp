#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "os/File.h"
#include "os/FileSystem.h"
#include "os/Process.h"
#include "os/ProgramArguments.h"
#include "os/ProgramLocation.h"
#include "os/TemporaryFile.h"
#include "tests/support/EnvironmentVariable.h"
#include "tests/support/TemporaryDirectory.h"

namespace updater {

namespace {

// Started by the test below: writes its last argument, as ProgramArguments
// reads it, into the file the environment names.
TEST(ProgramArgumentsChild, WritesItsLastArgument) {
  // A plain run of the suite has no such variable and skips here.
  const char* output = std::getenv("UPDATER_TEST_ARGUMENT_FILE");
  if (output == nullptr || *output == '\0') GTEST_SKIP() << "only as the program ProgramArgumentsTest starts";
  const std::vector<std::string> arguments = ProgramArguments(__argc, __argv);
  ASSERT_FALSE(arguments.empty());
  ASSERT_TRUE(WriteFileAtomically(output, arguments.back()));
}

TEST(ProgramArgumentsTest, AnArgumentOutsideTheAnsiCodePageArrivesWhole) {
  TemporaryDirectory directory("arguments");
  const std::u8string base = directory.path().generic_u8string();
  const std::string output = std::string(base.begin(), base.end()) + "/argument.txt";
  const std::string argument = "/path=D:/游戏/café é 名前";
  Status started;
  {
    const ScopedEnvironmentVariable argumentFile("UPDATER_TEST_ARGUMENT_FILE", output);
    started = Process::StartDetached(ProgramLocation::ExecutableDirectory() + "/os_tests.exe",
                                     {"--gtest_filter=ProgramArgumentsChild.*", argument}, "");
  }
  ASSERT_TRUE(started) << started.error().Describe();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!FileSystem::PathExists(output) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::string written;
  ASSERT_EQ(ReadWholeFile(output, 4096, &written), WholeFileRead::Read);
  EXPECT_EQ(written, argument);
}

}  // namespace

}  // namespace updater
