// Players sharing a release, end to end: bench/swarm's small world (a bridge
// and network namespaces the script makes and removes: nginx as the origin
// behind a tc cap, opentracker, three players running this build's updater
// --console). Its --check makes the script fail a run whose expectations do
// not hold; the test reads its table as well, so a failure shows what each
// player got. Needs root for the namespaces; skips without it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/EndToEnd.h"

namespace updater {

namespace {

using namespace e2e;
using std::chrono::seconds;

const std::string kWorldScript = UPDATER_SOURCE_DIR "/bench/swarm";

// One row of the script's table:
// "  p<N> <status> <done> <origin MB> <peers MB> <what the player says> <files>".
struct PlayerRow {
  int index = -1;
  std::string status;
  double fromOrigin = 0;
  double fromPeers = 0;
  std::string files;
};

std::vector<PlayerRow> PlayerRows(const std::string& output) {
  std::vector<PlayerRow> rows;
  static const std::regex kRow(R"(^  p(\d+) +(\S+) +\S+ +([0-9.]+) +([0-9.]+) +\S+ +(.*)$)");
  std::size_t start = 0;
  while (start < output.size()) {
    const std::size_t end = output.find('\n', start);
    const std::string line = output.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? output.size() : end + 1;
    std::smatch match;
    if (std::regex_match(line, match, kRow)) {
      rows.push_back({std::stoi(match[1]), match[2], std::stod(match[3]), std::stod(match[4]), match[5]});
    }
  }
  return rows;
}

class SwarmWorldEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (TestsWindowsProgram()) GTEST_SKIP() << kLinuxOnly << "network namespaces (the wine test shares on loopback)";
    if (::geteuid() != 0) GTEST_SKIP() << "the swarm's world needs root for its network namespaces";
    for (const char* program :
         {"/usr/sbin/ip", "/usr/sbin/tc", "/usr/sbin/bridge", "/usr/sbin/nginx", "/usr/bin/opentracker"}) {
      if (::access(program, X_OK) != 0) GTEST_SKIP() << program << " is missing (scripts/install-deps installs it)";
    }
  }

  // Runs the small world with `mode` and --check; the script's output.
  UpdaterRun RunWorld(const std::string& mode) {
    ChildProcess world("/usr/bin/env",
                       {"python3", kWorldScript, "--small", "--check", "--mode", mode, "--build", UPDATER_BINARY_DIR},
                       temporary.path(), temporary.path() / "world.out", temporary.path() / "world.err");
    UpdaterRun run = FinishRun(world, temporary.path() / "world.out", temporary.path() / "world.err", seconds(75));
    if (!run.status) {
      // The script removes its world on SIGTERM; SIGKILL (the child's
      // destructor) would leave it behind.
      world.Signal(SIGTERM);
      world.Wait(seconds(20));
    }
    return run;
  }

  TemporaryDirectory temporary{"updater-swarm-world"};
};

TEST_F(SwarmWorldEndToEndTest, LaterPlayersGetBytesFromPeersAndEveryFileIsRight) {
  const UpdaterRun run = RunWorld("swarm");
  ASSERT_EQ(run.status, 0) << run.Describe();
  const std::vector<PlayerRow> rows = PlayerRows(run.out);
  ASSERT_EQ(rows.size(), 3u) << run.out;
  for (const PlayerRow& row : rows) {
    EXPECT_EQ(row.status, "0") << run.out;
    EXPECT_EQ(row.files, "correct") << run.out;
    if (row.index > 0) {
      EXPECT_GT(row.fromPeers, 0.0) << "p" << row.index << "\n" << run.out;
    }
  }
}

// Players that cannot reach each other (their bridge ports isolated) get
// the whole release from the origin, correct.
TEST_F(SwarmWorldEndToEndTest, PeersBlockedEverythingComesFromTheMirrors) {
  const UpdaterRun run = RunWorld("peers-blocked");
  ASSERT_EQ(run.status, 0) << run.Describe();
  const std::vector<PlayerRow> rows = PlayerRows(run.out);
  ASSERT_EQ(rows.size(), 3u) << run.out;
  for (const PlayerRow& row : rows) {
    EXPECT_EQ(row.status, "0") << run.out;
    EXPECT_EQ(row.files, "correct") << run.out;
    EXPECT_GE(row.fromOrigin, 6.0) << "p" << row.index << "\n" << run.out;
  }
}

}  // namespace

}  // namespace updater
