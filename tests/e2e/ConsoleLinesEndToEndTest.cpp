// What the console writes on a pipe: one plain line per state a file passes
// through, in the order the states were reported.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/ReleaseFixture.h"

namespace updater {

namespace {

using namespace e2e;
using std::chrono::seconds;

const std::string kManifestMaker = UPDATER_BINARY_DIR "/tools/updater-manifest";

class ConsoleLinesTest : public ReleaseFixture {
 protected:
  // The state texts of the lines of row `name`, in order: "name  <size> KB
  // <percent>% <state>", then the speed while downloading.
  static std::vector<std::string> StatesOf(const std::string& out, const std::string& name) {
    std::vector<std::string> states;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind(name + "  ", 0) != 0) continue;
      const std::size_t percent = line.find("% ");
      if (percent == std::string::npos) continue;
      const std::string rest = line.substr(percent + 2);
      states.push_back(rest.substr(0, rest.find("  ")));
    }
    return states;
  }
};

// A packed file marked for registration holds 结束下载, 完成解压 and the
// registration's states for moments only; the lines are written from the
// reports, not from the task as it stands when the console gets to them, so
// none is lost. Run a few times: a late read would lose one now and then.
TEST_F(ConsoleLinesTest, APackedRegisteredFileShowsEveryStateInOrder) {
  WriteFile(release() / "lib.dll", NoiseBytes(100'000, 9));
  auto maker =
      ChildProcess(kManifestMaker, {"--pack", "lib.dll", "--register", "lib.dll", release().string(), nginx->Url("")},
                   temporary.path(), temporary.path() / "maker.out", temporary.path() / "maker.err");
  ASSERT_EQ(maker.Wait(seconds(10)), 0) << ReadFile(temporary.path() / "maker.err");
  const std::vector<std::string> expected = {"准备下载", "发送请求", "正在下载", "结束下载", "开始解压",
                                             "完成解压", "开始注册", "完成注册", "完成下载"};
  for (int run = 0; run < 4; ++run) {
    fs::remove(client() / "lib.dll");
    const UpdaterRun result = RunUpdater(LaunchText());
    ASSERT_EQ(result.status, 0) << result.Describe();
    ASSERT_EQ(ReadFile(client() / "lib.dll"), ReadFile(release() / "lib.dll"));
    EXPECT_EQ(StatesOf(result.out, "lib.dll"), expected) << "run " << run << "\n" << result.Describe();
  }
}

}  // namespace

}  // namespace updater
