// The swarm's directory is never used through a symbolic link or anything
// but plain files and directories: a run refuses the swarm with a line (its
// files then come from the mirrors), and the removal of what the torrent no
// longer names removes a link itself, never what it points to.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "engine/swarm/SwarmRun.h"
#include "tests/engine/swarm/SwarmWorld.h"
#include "tests/support/FileContents.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TemporaryDirectory.h"

namespace updater {

namespace {

namespace fs = std::filesystem;

// Each test prepares a client directory, then calls Begin on it. The links planted there lead to
// outside_, whose one file, victim.dll, shows afterwards whether anything was written or deleted
// through them.
class SwarmLinksTest : public ::testing::Test {
 protected:
  // Must stay above release_: members are built in order of declaration, and release_ writes its
  // files under this directory.
  TemporaryDirectory place_{"updater-release"};
  // current.dat is in the torrent, but this run does not fetch it.
  SwarmRelease release_{
      place_, {{"bin/small.dll", RandomBytes(3000, 90)}, {"data/current.dat", RandomBytes(2000, 91)}}, 16384};
  ScriptedHttpServer mirror_;
  TemporaryDirectory outside_{"updater-outside"};

  void SetUp() override {
    mirror_.Script("/u.torrent", ScriptedHttpServer::Response::Ok(release_.torrent));
    mirror_.Script("/v7/bin/small.dll", ScriptedHttpServer::Response::Ok(release_.files[0].second));
    WriteFile(outside_.path() / "victim.dll", "outside");
  }

  // Order pairs mirrors[k] with release.files[k], so the list needs an entry for both files, an
  // empty one for data/current.dat. Dropping the last order afterwards leaves a torrent that names
  // two files and a run that asks for bin/small.dll alone.
  std::shared_ptr<SwarmRun> Begin(SwarmPlayer& player) {
    SwarmOrder order = player.Order(release_, mirror_.Url("/u.torrent"), {{mirror_.Url("/v7/bin/small.dll")}, {}});
    order.files.pop_back();
    return player.Begin(std::move(order));
  }
};

TEST_F(SwarmLinksTest, APartOfTheSwarmsPathsThatIsNoPlainFileOrDirectoryRefusesTheSwarm) {
  const fs::path out = outside_.path();
  struct Case {
    const char* name;
    std::function<void(const fs::path& swarm)> make;
  } cases[] = {
      {"the directory a link", [&](const fs::path& swarm) { fs::create_directory_symlink(out, swarm); }},
      {"files/ a link",
       [&](const fs::path& swarm) {
         fs::create_directories(swarm);
         fs::create_directory_symlink(out, swarm / "files");
       }},
      {"the name directory a link",
       [&](const fs::path& swarm) {
         fs::create_directories(swarm / "files");
         fs::create_directory_symlink(out, swarm / "files/release");
       }},
      {"the copy a link",
       [&](const fs::path& swarm) {
         fs::create_directories(swarm / "files/release/bin");
         fs::create_symlink(out / "victim.dll", swarm / "files/release/bin/small.dll");
       }},
      {"the copy a FIFO",
       [&](const fs::path& swarm) {
         fs::create_directories(swarm / "files/release/bin");
         // ASSERT_EQ returns from this lambda alone, so after a failure here the loop still goes
         // on to Begin.
         ASSERT_EQ(::mkfifo((swarm / "files/release/bin/small.dll").c_str(), 0600), 0);
       }},
      {"a file of the torrent this run does not fetch a link",
       [&](const fs::path& swarm) {
         fs::create_directories(swarm / "files/release/data");
         // The order does not list this path, so checking the ordered files alone would miss the
         // link; the refusal has to come from the names in the torrent.
         fs::create_symlink(out / "victim.dll", swarm / "files/release/data/current.dat");
       }},
      {"the lock a link",
       [&](const fs::path& swarm) {
         fs::create_directories(swarm);
         fs::create_symlink(out / "victim.dll", swarm / "share.lock");
       }},
  };
  for (const Case& c : cases) {
    SwarmPlayer player;
    c.make(player.client.path() / "update.swarm");
    EXPECT_FALSE(Begin(player)) << c.name;
    EXPECT_TRUE(player.Logged("which is not a plain file or directory")) << c.name;
    // Nothing was made or changed through the link.
    EXPECT_EQ(ReadFile(out / "victim.dll"), "outside") << c.name;
    // SetUp made one entry, victim.dll. A files/ directory created through the first case's link,
    // for instance, would make the count 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1) << c.name;
  }
}

TEST_F(SwarmLinksTest, ALinkTheTorrentDoesNotNameIsRemovedItselfAndWhatItPointsToStays) {
  SwarmPlayer player;
  const fs::path files = player.client.path() / "update.swarm/files";
  // Real directories, since a link at files/ or release/ would refuse the run, as in the cases
  // above.
  fs::create_directories(files / "release");
  fs::create_directory_symlink(outside_.path(), files / "old-release");
  fs::create_symlink(outside_.path() / "victim.dll", files / "release/dropped.dll");
  const std::shared_ptr<SwarmRun> run = Begin(player);
  ASSERT_TRUE(run) << (player.log.empty() ? "" : player.log.back());
  // is_symlink does not follow the link, and is false for a path that is gone. Checking straight
  // after Begin requires the removal to be finished when Begin returns.
  EXPECT_FALSE(fs::is_symlink(files / "old-release"));
  EXPECT_FALSE(fs::is_symlink(files / "release/dropped.dll"));
  EXPECT_EQ(ReadFile(outside_.path() / "victim.dll"), "outside");
}

}  // namespace

}  // namespace updater
