// A write the swarm's session cannot make in its directory (the disk filled
// after the space check; here a file size limit, which fails the write the
// same way) ends the swarm's path of the files not complete yet with a line:
// their tasks fetch them from their own addresses, and nothing is handed over.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <string>

#include "engine/swarm/SwarmRun.h"
#include "engine/task/TaskProgress.h"
#include "tests/engine/swarm/SwarmWorld.h"
#include "tests/support/FileContents.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TemporaryDirectory.h"

namespace updater {

namespace {

// Limits the size of every file the process writes while it lives; writes
// beyond fail (EFBIG) instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    previousSignal_ = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limited = previous_;
    limited.rlim_cur = bytes;
    ok_ = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    ::signal(SIGXFSZ, previousSignal_);
  }
  bool ok() const { return ok_; }

 private:
  rlimit previous_{};
  sighandler_t previousSignal_ = SIG_DFL;
  bool ok_ = false;
};

TEST(SwarmWriteFailureTest, AFailedWriteInTheSwarmsDirectoryLeavesTheFileToItsTask) {
  constexpr int kPiece = 16384;
  TemporaryDirectory place("updater-release");
  const SwarmRelease release(place, {{"data/big.dat", RandomBytes(6 * kPiece, 95)}}, kPiece);
  ScriptedHttpServer mirror;
  mirror.Script("/u.torrent", ScriptedHttpServer::Response::Ok(release.torrent));
  mirror.Script("/v7/data/big.dat", ScriptedHttpServer::Response::Ok(release.files[0].second));
  SwarmPlayer player;
  const std::shared_ptr<SwarmRun> run =
      player.Begin(player.Order(release, mirror.Url("/u.torrent"), {{mirror.Url("/v7/data/big.dat")}}));
  ASSERT_TRUE(run);
  SharedSource::Outcome got;
  {
    // Room for the first two pieces only.
    const FileSizeLimit limit(2 * kPiece);
    ASSERT_TRUE(limit.ok());
    TaskProgress progress;
    got = WaitWithin(*run, 0, progress);
  }
  EXPECT_EQ(got.end, SharedSource::End::Unavailable);
  EXPECT_TRUE(player.Logged("The peer network cannot use a file")) << testing::PrintToString(player.log);
}

}  // namespace

}  // namespace updater
