// Two players sharing a release on loopback, with this build's updater and,
// through scripts/windows-e2e, the Windows one under wine: the first updates
// from the mirror and then stays to share (p2p-share=); the second, whose
// mirror is slow (nginx's /slow/), gets the release mostly from the first,
// found through an opentracker on 127.0.0.1 that tracks only the release's
// torrent. Every file of both players is the release's. Needs opentracker,
// and root for the chroot it reads its access list in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/ReleaseFixture.h"

namespace updater {

namespace {

using namespace e2e;
using std::chrono::seconds;

const char* const kOpentracker = "/usr/bin/opentracker";
// The second player's mirror: slow enough that the first player, a peer on
// loopback, must deliver most of the release for its run to end in time.
constexpr std::size_t kSlowMirrorRate = 64 * 1024;

// opentracker on 127.0.0.1:`port`, tracking only the info-hashes of
// `accessList` (hex, as updater-manifest --swarm prints them). It reads the
// list inside `directory` (its chroot) as user nobody: both are readable by
// all. Killed on destruction.
class Tracker {
 public:
  Tracker(const fs::path& directory, std::uint16_t port, const std::vector<std::string>& accessList) : port_(port) {
    fs::create_directories(directory);
    std::string listed;
    for (const std::string& hash : accessList) listed += hash + "\n";
    WriteFile(directory / "access-list", listed);
    const auto readable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(directory, readable);
    fs::permissions(directory / "access-list",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    const std::string portText = std::to_string(port);
    process_ =
        std::make_unique<ChildProcess>(kOpentracker,
                                       std::vector<std::string>{"-i", "127.0.0.1", "-p", portText, "-P", portText, "-d",
                                                                directory.string(), "-w", "access-list"},
                                       directory, directory / "tracker.out", directory / "tracker.err");
  }

  bool WaitListening() const {
    return WaitUntil([&] { return Accepts(port_); }, seconds(10));
  }

 private:
  std::uint16_t port_;
  std::unique_ptr<ChildProcess> process_;
};

class LoopbackSharingEndToEndTest : public ReleaseFixture {
 protected:
  LoopbackSharingEndToEndTest() : ReleaseFixture(kSlowMirrorRate) {}

  void SetUp() override {
    if (::access(kOpentracker, X_OK) != 0) GTEST_SKIP() << kOpentracker << " is missing (scripts/install-deps)";
    if (::geteuid() != 0) GTEST_SKIP() << "opentracker reads its access list in a chroot, which needs root";
    ReleaseFixture::SetUp();
  }

  // Starts the updater in `directory` with an empty settings file of its own
  // (the launch text holds the run's p2p settings).
  std::unique_ptr<ChildProcess> StartPlayer(const fs::path& directory, const std::string& name,
                                            const std::string& launchText) {
    WriteFile(directory / "player.settings", "");
    return std::make_unique<ChildProcess>(
        kUpdaterProgram, std::vector<std::string>{"--console", "--settings", "player.settings", launchText}, directory,
        temporary.path() / (name + ".out"), temporary.path() / (name + ".err"));
  }
};

struct ReleaseFile {
  std::string path;  // relative to the release directory
  std::size_t size;
  bool packed;
};

// What the line of the swarm's bytes (on standard error with --console) says: {from peers, from mirrors}.
std::optional<std::pair<std::uint64_t, std::uint64_t>> SwarmBytesLine(const std::string& out) {
  static const std::regex kLine(R"(got (\d+) bytes from other players and (\d+) bytes from the mirrors)");
  std::smatch match;
  if (!std::regex_search(out, match, kLine)) return std::nullopt;
  return std::make_pair(std::stoull(match[1]), std::stoull(match[2]));
}

TEST_F(LoopbackSharingEndToEndTest, TheSecondPlayerGetsTheReleaseFromTheFirstAndEveryFileIsRight) {
  const std::vector<ReleaseFile> files = {
      {"data/maps/level1.dat", 3 * 1024 * 1024, false},
      {"data/level2.dat", 2 * 1024 * 1024 + 4099, false},
      {"readme.txt", 1000, false},
      {"data/sounds.pak", 1024 * 1024, true},
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    fs::create_directories((release() / files[i].path).parent_path());
    WriteFile(release() / files[i].path, NoiseBytes(files[i].size, static_cast<std::uint32_t>(i + 1)));
  }

  // The release with its torrent, the tracker in its announce list.
  const std::uint16_t trackerPort = FreePort();
  const std::string announce = "http://127.0.0.1:" + std::to_string(trackerPort) + "/announce";
  std::vector<std::string> makerArguments = {"--swarm", "--tracker", announce};
  for (const ReleaseFile& file : files) {
    if (file.packed) makerArguments.insert(makerArguments.end(), {"--pack", file.path});
  }
  makerArguments.insert(makerArguments.end(), {release().string(), nginx->Url("/")});
  ChildProcess maker(kManifestMaker, makerArguments, temporary.path(), temporary.path() / "maker.out",
                     temporary.path() / "maker.err");
  ASSERT_EQ(maker.Wait(seconds(60)), 0) << ReadFile(temporary.path() / "maker.err");
  const std::string made = ReadFile(temporary.path() / "maker.out");
  std::vector<std::string> accessList;
  static const std::regex kAccess(R"(swarm: access-list ([0-9a-f]{40}))");
  for (auto it = std::sregex_iterator(made.begin(), made.end(), kAccess); it != std::sregex_iterator(); ++it) {
    accessList.push_back((*it)[1]);
  }
  ASSERT_EQ(accessList.size(), 2u) << made;
  // The second player's manifest: the same release, its files and torrent
  // from the slow path.
  std::string manifest = ReadFile(release() / "update.xml");
  const std::string base = nginx->Url("/");
  for (std::size_t at = manifest.find(base); at != std::string::npos; at = manifest.find(base, at + base.size())) {
    manifest.replace(at, base.size(), nginx->Url("/slow/"));
  }
  WriteFile(release() / "slow-update.xml", manifest);
  std::uint64_t published = 0;  // the bytes the torrent holds: packed files as published
  for (const ReleaseFile& file : files) {
    published += fs::file_size(release() / (file.path + (file.packed ? ".packed" : "")));
  }

  Tracker tracker(temporary.path() / "tracker", trackerPort, accessList);
  ASSERT_TRUE(tracker.WaitListening()) << "opentracker did not start";

  // The first player: everything from the mirror, then sharing.
  auto first = StartPlayer(client(), "first", LaunchText() + "&p2p-upload=1048576&p2p-share=120");
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(client() / "started.txt"); }, seconds(90)))
      << ReadOutput(temporary.path() / "first.out") << ReadOutput(temporary.path() / "first.err");

  // The second player, while the first shares.
  const fs::path second = temporary.path() / "second";
  fs::create_directories(second);
  const std::string secondClient = PlaceClientProgram(second);
  const std::size_t requestsBefore = nginx->Accesses().size();
  auto secondPlayer = StartPlayer(
      second, "second", "url=" + nginx->Url("/slow-update.xml") + "&execute=" + secondClient + "&p2p-share=0&lang=en");
  const UpdaterRun run =
      FinishRun(*secondPlayer, temporary.path() / "second.out", temporary.path() / "second.err", seconds(120));
  ASSERT_EQ(run.status, 0) << run.Describe() << ReadOutput(temporary.path() / "first.out");
  EXPECT_TRUE(fs::exists(second / "started.txt"));

  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string expected = NoiseBytes(files[i].size, static_cast<std::uint32_t>(i + 1));
    EXPECT_EQ(ReadFile(client() / files[i].path), expected) << "first player: " << files[i].path;
    EXPECT_EQ(ReadFile(second / files[i].path), expected) << "second player: " << files[i].path;
  }

  // What the second player's mirror sent of the release's files.
  std::uint64_t fromMirror = 0;
  const std::vector<NginxAccess> accesses = nginx->Accesses();
  for (std::size_t i = requestsBefore; i < accesses.size(); ++i) {
    const std::string& path = accesses[i].path;
    if (path.rfind("/slow/", 0) == 0 && path != "/slow/update.xml.torrent") fromMirror += accesses[i].bytes;
  }
  EXPECT_LT(fromMirror, published / 2) << nginx->AccessLog();
  const auto line = SwarmBytesLine(run.out + run.err);
  ASSERT_TRUE(line.has_value()) << run.Describe();
  EXPECT_GE(line->first, published / 2) << run.Describe();
}

}  // namespace

}  // namespace updater
