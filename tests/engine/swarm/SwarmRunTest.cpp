// A run's swarm with a real libtorrent session on 127.0.0.1: the mirror feed
// alone, the torrent's binding, the piece check of mirror data, old copies,
// and two players sharing.
#include "engine/swarm/SwarmRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/fetch/BlockIndex.h"
#include "engine/fetch/DownloadTask.h"
#include "engine/task/TaskProgress.h"
#include "tests/engine/swarm/SwarmWorld.h"
#include "tests/support/Digest.h"
#include "tests/support/FileContents.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TemporaryDirectory.h"

namespace updater {

namespace {

constexpr int kPiece = 16384;

class SwarmRunTest : public ::testing::Test {
 protected:
  // Declared before release_, which is built from it: members are constructed in the order of
  // their declaration.
  TemporaryDirectory place_{"updater-release"};
  // Two files: one of several pieces (its last short), one below a piece.
  SwarmRelease release_{
      place_,
      {{"data/maps/level1.dat.packed", RandomBytes(5 * kPiece + 777, 40)}, {"bin/small.dll", RandomBytes(3000, 41)}},
      kPiece};
  ScriptedHttpServer mirror_;
  SwarmPlayer player_;

  void SetUp() override {
    mirror_.Script("/u.torrent", ScriptedHttpServer::Response::Ok(release_.torrent));
    for (const auto& [path, content] : release_.files) {
      mirror_.Script("/v7/" + path, ScriptedHttpServer::Response::Ok(content));
    }
  }

  // One list of addresses per file, in the order of release_.files. The same index is the key the
  // tests pass to WaitWithin and Done, so the order must not change.
  std::vector<std::vector<std::string>> Mirrors() const {
    std::vector<std::vector<std::string>> mirrors;
    for (const auto& file : release_.files) mirrors.push_back({mirror_.Url("/v7/" + file.first)});
    return mirrors;
  }

  std::size_t RequestsFor(const std::string& path) const {
    std::size_t count = 0;
    // The comparison adds 1 or 0. Paths must be equal in full, so a request for the block index
    // beside a file would not be counted as one for the file.
    for (const ScriptedHttpServer::Request& request : mirror_.Requests()) count += request.path == path;
    return count;
  }
};

TEST_F(SwarmRunTest, WithNoPeersEveryFileComesFromTheMirrorsCheckedAndTold) {
  const std::shared_ptr<SwarmRun> run = player_.Begin(player_.Order(release_, mirror_.Url("/u.torrent"), Mirrors()));
  // A refused run is a null pointer, and the reason is in the player's log, so its last line is
  // shown when this fails.
  ASSERT_TRUE(run) << (player_.log.empty() ? "" : player_.log.back());
  for (std::size_t k = 0; k < release_.files.size(); ++k) {
    TaskProgress progress;
    const SharedSource::Outcome got = WaitWithin(*run, k, progress);
    ASSERT_EQ(got.end, SharedSource::End::Ready) << k;
    EXPECT_EQ(ReadFile(got.path), release_.files[k].second) << k;
    EXPECT_EQ(progress.bytesDone(), release_.files[k].second.size()) << k;
    // The swarm's own copy, never the target.
    EXPECT_EQ(got.path.rfind(player_.Directory() + "update.swarm/files/release/", 0), 0u) << got.path;
    // Ready means only that the swarm's copy is complete. Putting it at the target is the download
    // task's work, and no task runs in this test.
    EXPECT_FALSE(std::filesystem::exists(player_.Directory() + release_.files[k].first)) << k;
  }
  // The files' tasks are done, having fetched nothing themselves.
  for (std::size_t k = 0; k < release_.files.size(); ++k) run->Done(k, 0);
  const SwarmTally tally = run->Tally();
  EXPECT_EQ(tally.fromPeers, 0u);
  // 82697 + 3000 = 85697 bytes. Done was told 0 for both files, so the whole sum is what the swarm
  // itself fetched from the mirrors.
  EXPECT_EQ(tally.fromMirrors, release_.files[0].second.size() + release_.files[1].second.size());
  // The large file's six pieces came in one range request.
  EXPECT_EQ(RequestsFor("/v7/data/maps/level1.dat.packed"), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(player_.Logged("This update got 0 bytes from other players and " + std::to_string(tally.fromMirrors) +
                             " bytes from the mirrors."));
}

// Adds a third file that the swarm cannot supply, so the tally must join two sources: the bytes
// the swarm took from mirrors and the bytes a task reports through Done. The line may appear only
// after the last of the three Done calls.
TEST_F(SwarmRunTest, TheTallyLineWaitsForEveryFilesTaskAndCountsWhatTheyFetchedThemselves) {
  SwarmOrder order = player_.Order(release_, mirror_.Url("/u.torrent"), Mirrors());
  // A file the torrent lacks: its task fetches it from its own mirror.
  order.files.push_back(SwarmFileOrder{
      "bin/other.dll", 5000, {mirror_.Url("/v7/bin/other.dll")}, player_.Directory() + "bin/other.dll", false, {}, ""});
  const std::shared_ptr<SwarmRun> run = player_.Begin(std::move(order));
  ASSERT_TRUE(run);
  std::uint64_t fromSwarm = 0;
  for (std::size_t k = 0; k < release_.files.size(); ++k) {
    TaskProgress progress;
    ASSERT_EQ(WaitWithin(*run, k, progress).end, SharedSource::End::Ready) << k;
    run->Done(k, 0);
    fromSwarm += release_.files[k].second.size();
  }
  // Gives a line written too early the time to show up; without the pause the check below could
  // pass before it was logged.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(player_.Logged("This update got")) << "before the last file's task is done";
  TaskProgress progress;
  // The added file has index 2, after the release's two. Its answer is Unavailable, which sends a
  // task to its own addresses.
  EXPECT_EQ(WaitWithin(*run, 2, progress).end, SharedSource::End::Unavailable);
  run->Done(2, 5000);
  // 85697 from the swarm plus the 5000 reported by the task make 90697.
  EXPECT_EQ(run->Tally().fromMirrors, fromSwarm + 5000);
  EXPECT_TRUE(player_.Logged("This update got 0 bytes from other players and " + std::to_string(fromSwarm + 5000) +
                             " bytes from the mirrors."));
  // Once.
  run->Done(2, 0);
  // The second Done for file 2 must not write the line again, so exactly one is counted.
  EXPECT_EQ(std::count_if(player_.log.begin(), player_.log.end(),
                          [](const std::string& line) { return line.find("This update got") != std::string::npos; }),
            1);
}

// The room needed is the size of the copies still to be made: 82697 + 3000 = 85697 bytes for both
// files. Exactly that much is enough and 85696 is refused. With the large file already held, 3000
// will do.
TEST_F(SwarmRunTest, TheSwarmsCopiesMustFitInTheRoomBesideTheRunsOwnNeed) {
  const std::uint64_t all = release_.files[0].second.size() + release_.files[1].second.size();
  struct Case {
    const char* name;
    // An empty value means the free room is not known, and the run then begins instead of being
    // refused.
    std::optional<std::uint64_t> spare;
    bool largeHeld;  // a complete copy of the large file is in the swarm's directory
    bool begins;
  } cases[] = {
      {"room for every copy", all, false, true},
      {"one byte short", all - 1, false, false},
      {"a copy held needs no room", release_.files[1].second.size(), true, true},
      {"room not known", std::nullopt, false, true},
  };
  for (const Case& c : cases) {
    SwarmPlayer player;
    const std::filesystem::path stored = player.client.path() / "update.swarm/files/release";
    // Has to be there before Begin, which decides on the room by what the directory already holds.
    if (c.largeHeld) WriteFile(stored / release_.files[0].first, release_.files[0].second);
    SwarmOrder order = player.Order(release_, mirror_.Url("/u.torrent"), Mirrors());
    order.spareBytes = c.spare;
    EXPECT_EQ(player.Begin(std::move(order)) != nullptr, c.begins) << c.name;
    EXPECT_EQ(player.Logged("The peer network's own copies need"), !c.begins) << c.name;
    // Refused before anything is written there.
    if (!c.begins) {
      // The refused case has no held copy, so the test has not created this directory itself and
      // its presence would come from the run.
      EXPECT_FALSE(std::filesystem::exists(stored)) << c.name;
    }
  }
}

// Begin clears the swarm's directory by the torrent's list of names. The files written here lie on
// both sides of that border: a dropped name and another release's directory inside it, a neighbour
// whose name merely starts with update.swarm, and a file among the player's own.
TEST_F(SwarmRunTest, FilesTheTorrentDoesNotNameLeaveTheSwarmsDirectoryAndNothingElseDoes) {
  const std::filesystem::path files = player_.client.path() / "update.swarm/files";
  WriteFile(files / "release/data/maps/dropped.dat.packed", "an earlier release's");
  WriteFile(files / "release-6/bin/small.dll", "another name directory");
  // A file the torrent names but this run does not want stays.
  WriteFile(files / "release" / release_.files[1].first, "kept for a later run");
  WriteFile(player_.client.path() / "update.swarm.keep", "not the swarm's");
  WriteFile(player_.client.path() / "data/maps/dropped.dat", "the player's");
  SwarmOrder order = player_.Order(release_, mirror_.Url("/u.torrent"), Mirrors());
  // Takes bin/small.dll out of the order while the torrent still names it. Its stored copy must
  // survive, which shows that the torrent's names decide and not the files this run asks for.
  order.files.pop_back();
  const std::shared_ptr<SwarmRun> run = player_.Begin(std::move(order));
  ASSERT_TRUE(run);
  EXPECT_FALSE(std::filesystem::exists(files / "release/data/maps/dropped.dat.packed"));
  EXPECT_FALSE(std::filesystem::exists(files / "release-6"));
  // The content is not the release's 3000 bytes either, so a stored file with a known name is left
  // alone even when its bytes do not match.
  EXPECT_EQ(ReadFile(files / "release" / release_.files[1].first), "kept for a later run");
  EXPECT_EQ(ReadFile(player_.client.path() / "update.swarm.keep"), "not the swarm's");
  EXPECT_EQ(ReadFile(player_.client.path() / "data/maps/dropped.dat"), "the player's");
}

// Each case breaks one step before any file is fetched: getting the torrent, reading it, or
// comparing its info-hash with the one in the order. Begin then returns null and logs words of its
// own for that step.
TEST_F(SwarmRunTest, ATorrentTheManifestDoesNotBindIsRefusedWithALine) {
  struct Case {
    const char* name;
    std::string v2;
    ScriptedHttpServer::Response torrent;
    const char* words;
  } cases[] = {
      {"another info-hash", std::string(64, 'e'), ScriptedHttpServer::Response::Ok(release_.torrent),
       "does not match the manifest"},
      {"not a torrent", release_.v2, ScriptedHttpServer::Response::Ok("d8:announce"), "cannot be read"},
      {"not there", release_.v2, ScriptedHttpServer::Response::Status(404), "could not be fetched"},
  };
  for (const Case& c : cases) {
    // Drops the answer of the case before, so that this case's torrent is the one served.
    mirror_.ClearScript("/bad.torrent");
    mirror_.Script("/bad.torrent", c.torrent);
    SwarmPlayer player;
    SwarmOrder order = player.Order(release_, mirror_.Url("/bad.torrent"), Mirrors());
    // Only the first case changes the hash. The other two keep the right one, so their refusal
    // must come from the torrent's answer.
    order.binding.v2 = c.v2;
    EXPECT_FALSE(player.Begin(std::move(order))) << c.name;
    EXPECT_TRUE(player.Logged(c.words)) << c.name;
  }
  // The mirror was never asked for the large file: a refused torrent costs no file data.
  EXPECT_EQ(RequestsFor("/v7/data/maps/level1.dat.packed"), 0u);
}

TEST_F(SwarmRunTest, ACorruptMirrorRangeFailsThePieceCheckAndIsFetchedAgain) {
  std::string corrupt = release_.files[0].second;
  // Byte 2 * 16384 + 5 = 32773 lies in the third piece. An XOR with a mask other than zero is sure
  // to change the byte, so that piece's hash cannot match.
  corrupt[2 * kPiece + 5] ^= 0x5a;
  const std::string path = "/v7/" + release_.files[0].first;
  mirror_.ClearScript(path);
  // Answers are given in the order they are scripted: the first request gets the corrupt bytes,
  // later ones the good file.
  mirror_.Script(path, ScriptedHttpServer::Response::Ok(corrupt));
  mirror_.Script(path, ScriptedHttpServer::Response::Ok(release_.files[0].second));
  const std::shared_ptr<SwarmRun> run = player_.Begin(player_.Order(release_, mirror_.Url("/u.torrent"), Mirrors()));
  ASSERT_TRUE(run);
  TaskProgress progress;
  const SharedSource::Outcome got = WaitWithin(*run, 0, progress);
  ASSERT_EQ(got.end, SharedSource::End::Ready);
  EXPECT_EQ(ReadFile(got.path), release_.files[0].second);
  // A lower bound, since how the refetch is split into requests is not what this test fixes.
  EXPECT_GE(RequestsFor(path), 2u);
}

TEST_F(SwarmRunTest, AMirrorThatAlwaysSendsCorruptDataLeavesTheFileToTheTasksOwnPath) {
  std::string corrupt = release_.files[0].second;
  corrupt[kPiece + 1] ^= 0x01;
  const std::string path = "/v7/" + release_.files[0].first;
  mirror_.ClearScript(path);
  // The only answer for this path, so it is repeated and each new attempt brings the same bad byte
  // in the second piece.
  mirror_.Script(path, ScriptedHttpServer::Response::Ok(corrupt));
  const std::shared_ptr<SwarmRun> run = player_.Begin(player_.Order(release_, mirror_.Url("/u.torrent"), Mirrors()));
  ASSERT_TRUE(run);
  TaskProgress progress;
  // Three failed checks at most, each within a few seconds (a slow machine: wine).
  EXPECT_EQ(WaitWithin(*run, 0, progress, std::chrono::seconds(60)).end, SharedSource::End::Unavailable);
  TaskProgress other;
  // Giving up is a matter of one file: the small one, whose mirror answers correctly, still
  // becomes ready in the same run.
  EXPECT_EQ(WaitWithin(*run, 1, other).end, SharedSource::End::Ready);
}

TEST_F(SwarmRunTest, AnOldCopyGivesWhatItHoldsAndOnlyTheChangedPieceIsFetched) {
  std::string old = release_.files[0].second;
  // Byte 3 * 16384 + 10 = 49162 is in the fourth piece. The other five pieces equal the release's
  // and can be taken from the old copy.
  old[3 * kPiece + 10] ^= 0x77;
  WriteFile(player_.client.path() / release_.files[0].first, old);
  const std::shared_ptr<SwarmRun> run = player_.Begin(player_.Order(release_, mirror_.Url("/u.torrent"), Mirrors()));
  ASSERT_TRUE(run);
  TaskProgress progress;
  const SharedSource::Outcome got = WaitWithin(*run, 0, progress);
  ASSERT_EQ(got.end, SharedSource::End::Ready);
  EXPECT_EQ(ReadFile(got.path), release_.files[0].second);
  const std::string path = "/v7/" + release_.files[0].first;
  ASSERT_EQ(RequestsFor(path), 1u);
  for (const ScriptedHttpServer::Request& request : mirror_.Requests()) {
    if (request.path == path) {
      // Just the fourth piece, bytes 49152 to 65535, is asked for.
      EXPECT_EQ(request.Header("Range"), "bytes=" + std::to_string(3 * kPiece) + "-" + std::to_string(4 * kPiece - 1));
    }
  }
  // The old target itself is left as it was until the install.
  EXPECT_EQ(ReadFile(player_.client.path() / release_.files[0].first), old);
}

// The old file has 131072 bytes, the new one 132072. The insertion fills bytes 20000 to 20999,
// inside the second piece (16384 to 32767), and moves all that follows by 1000 bytes. Pieces after
// it therefore match nothing at their own position, though their bytes are still in the old file.
TEST_F(SwarmRunTest, AnOldCopyWithAnInsertionIsPlannedAgainstTheBlockIndexAndOnlyThePieceItTouchesIsFetched) {
  // The new file is the old one with 1000 bytes put in at 20000: the old
  // bytes as they are match only the first piece; planned against the block
  // index, everything but the piece of the insertion is found.
  const std::string old = RandomBytes(8 * kPiece, 80);
  const std::string inserted = RandomBytes(1000, 81);
  const std::string fresh = old.substr(0, 20000) + inserted + old.substr(20000);
  TemporaryDirectory place("updater-release");
  const SwarmRelease release(place, {{"data/archive.pak", fresh}}, kPiece);
  ScriptedHttpServer mirror;
  mirror.Script("/u.torrent", ScriptedHttpServer::Response::Ok(release.torrent));
  mirror.Script("/v7/archive.pak", ScriptedHttpServer::Response::Ok(fresh));
  // In blocks of 2048 bytes the insertion touches the two from 18432 to 22527, both within the
  // second piece. The blocks behind it are in the old file 1000 bytes earlier, so they must be
  // looked for at any offset, not just at multiples of 2048.
  mirror.Script("/v7/archive.pak.blocks",
                ScriptedHttpServer::Response::Ok(EncodeBlockIndex(IndexOfBytes(fresh, 2048))));
  struct Case {
    const char* name;
    bool withIndex;
    // Bounds, not exact sums. Without the index at least 132072 - 32768 = 99304 bytes must come
    // from the mirror; with it at most 32768, which is the touched piece and one more to spare.
    // The lower bound of 1 shows that the inserted bytes really were fetched.
    std::uint64_t most, least;  // bytes from the mirror
  } cases[] = {
      {"the old bytes as they are", false, fresh.size(), fresh.size() - 2 * kPiece},
      {"planned against the block index", true, 2 * kPiece, 1},
  };
  for (const Case& c : cases) {
    SwarmPlayer player;
    WriteFile(player.client.path() / "data/archive.pak", old);
    SwarmOrder order = player.Order(release, mirror.Url("/u.torrent"), {{mirror.Url("/v7/archive.pak")}});
    order.files[0].md5 = DigestOf(fresh);
    // Pairs the index's address with that of the file it describes. Without this entry the old
    // copy is compared only as it lies.
    if (c.withIndex) order.files[0].deltas = {{mirror.Url("/v7/archive.pak.blocks"), mirror.Url("/v7/archive.pak")}};
    const std::shared_ptr<SwarmRun> run = player.Begin(std::move(order));
    ASSERT_TRUE(run) << c.name;
    TaskProgress progress;
    const SharedSource::Outcome got = WaitWithin(*run, 0, progress);
    ASSERT_EQ(got.end, SharedSource::End::Ready) << c.name;
    EXPECT_EQ(ReadFile(got.path), fresh) << c.name;
    EXPECT_LE(run->Tally().fromMirrors, c.most) << c.name;
    EXPECT_GE(run->Tally().fromMirrors, c.least) << c.name;
  }
}

TEST_F(SwarmRunTest, APlayerHoldingTheReleaseSharesItWithAnotherWhoseMirrorsAreSilent) {
  // The first player has the release installed already (its old copies are
  // the files themselves): it holds every piece without fetching any.
  SwarmPlayer holder;
  for (const auto& [path, content] : release_.files) WriteFile(holder.client.path() / path, content);
  ScriptedHttpServer silent;
  silent.Script("/f", [] {
    ScriptedHttpServer::Response stall;
    stall.ending = ScriptedHttpServer::Ending::StallBeforeHead;
    return stall;
  }());
  // Both files get the same silent address. A mirror that accepts a request and never answers
  // cannot supply a byte, so what arrives must come from the old copies or from a peer.
  const std::vector<std::vector<std::string>> silentMirrors(release_.files.size(), {silent.Url("/f")});
  const std::shared_ptr<SwarmRun> sharing =
      holder.Begin(holder.Order(release_, mirror_.Url("/u.torrent"), silentMirrors));
  ASSERT_TRUE(sharing);
  TaskProgress held;
  // The holder must have its pieces checked before the other player connects, or it would have
  // nothing to offer yet.
  ASSERT_EQ(WaitWithin(*sharing, 0, held).end, SharedSource::End::Ready);
  EXPECT_EQ(sharing->Tally().fromMirrors, 0u);

  const std::shared_ptr<SwarmRun> run =
      player_.Begin(player_.Order(release_, mirror_.Url("/u.torrent"), silentMirrors));
  ASSERT_TRUE(run);
  // Connects the two directly by address and port, so the test does not depend on the peers
  // finding each other.
  run->ConnectPeer("127.0.0.1", sharing->ListenPort());
  // The task installs the file from the swarm, checked against its digest.
  DownloadOrder order;
  order.urls = silentMirrors[0];
  order.localPath = player_.Directory() + release_.files[0].first;
  order.name = "level1.dat.packed";
  order.md5 = DigestOf(release_.files[0].second);
  order.listedSize = release_.files[0].second.size();
  order.shared = run;
  // The file's index in the swarm's order, by which the task asks the run for its file.
  order.sharedKey = 0;
  DownloadTask task(std::move(order));
  EXPECT_EQ(task.Run(), TaskOutcome::Succeeded);
  EXPECT_EQ(ReadFile(player_.client.path() / release_.files[0].first), release_.files[0].second);
  // At least the large file: the small one is shared in the same session and may have arrived as
  // well by now.
  EXPECT_GE(run->Tally().fromPeers, release_.files[0].second.size());
  // Also shows that the task did not fall back to its own addresses, since it reports such bytes
  // to the run through Done.
  EXPECT_EQ(run->Tally().fromMirrors, 0u);
}

TEST_F(SwarmRunTest, APlayerListeningOnTwoAddressesIsReachedOnEitherAtTheOnePortItNames) {
  // Local service discovery announces one port on every address a session
  // listens on: a session whose addresses had ports of their own could not
  // be reached on the second. The holder's silent mirrors leave the peer
  // as the only source.
  SwarmPlayer holder;
  for (const auto& [path, content] : release_.files) WriteFile(holder.client.path() / path, content);
  ScriptedHttpServer silent;
  silent.Script("/f", [] {
    ScriptedHttpServer::Response stall;
    stall.ending = ScriptedHttpServer::Ending::StallBeforeHead;
    return stall;
  }());
  const std::vector<std::vector<std::string>> silentMirrors(release_.files.size(), {silent.Url("/f")});
  SwarmOrder holding = holder.Order(release_, mirror_.Url("/u.torrent"), silentMirrors);
  // Port 0 lets the system choose. Two addresses could so end up with two different ports, while
  // ListenPort can name only one.
  holding.listenInterfaces = "127.0.0.1:0,[::1]:0";
  const std::shared_ptr<SwarmRun> sharing = holder.Begin(std::move(holding));
  ASSERT_TRUE(sharing);
  TaskProgress held;
  ASSERT_EQ(WaitWithin(*sharing, 0, held).end, SharedSource::End::Ready);

  SwarmOrder order = player_.Order(release_, mirror_.Url("/u.torrent"), silentMirrors);
  // Listens on the IPv6 loopback alone and connects to ::1 below, so the transfer uses the
  // holder's second address with the port from ListenPort.
  order.listenInterfaces = "[::1]:0";
  const std::shared_ptr<SwarmRun> run = player_.Begin(std::move(order));
  ASSERT_TRUE(run);
  run->ConnectPeer("::1", sharing->ListenPort());
  TaskProgress progress;
  const SharedSource::Outcome got = WaitWithin(*run, 0, progress, std::chrono::seconds(15));
  ASSERT_EQ(got.end, SharedSource::End::Ready);
  EXPECT_EQ(ReadFile(got.path), release_.files[0].second);
}

// 320 KiB at 64 KiB a second take about 5 s. The test asks for at least 2.5 s, which leaves room
// for a first burst and for uneven timing, yet an uncapped transfer over loopback would end far
// sooner.
TEST_F(SwarmRunTest, TheUploadCapHoldsForAPeerOnLoopback) {
  // The library exempts loopback and LAN peers from its limits unless the
  // session's peer classes say otherwise: a cap that vanished would let
  // 320 KiB through at once instead of at 64 KiB/s.
  TemporaryDirectory place("updater-release");
  const SwarmRelease release(place, {{"data/big.dat", RandomBytes(320 * 1024, 70)}}, kPiece);
  ScriptedHttpServer origin;
  origin.Script("/u.torrent", ScriptedHttpServer::Response::Ok(release.torrent));
  ScriptedHttpServer silent;
  silent.Script("/f", [] {
    ScriptedHttpServer::Response stall;
    stall.ending = ScriptedHttpServer::Ending::StallBeforeHead;
    return stall;
  }());
  SwarmPlayer holder;
  WriteFile(holder.client.path() / "data/big.dat", release.files[0].second);
  SwarmOrder holding = holder.Order(release, origin.Url("/u.torrent"), {{silent.Url("/f")}});
  // The cap is set on the side that sends. The receiving player keeps its own settings.
  holding.settings.uploadKiBPerSecond = 64;
  const std::shared_ptr<SwarmRun> sharing = holder.Begin(std::move(holding));
  ASSERT_TRUE(sharing);
  TaskProgress held;
  ASSERT_EQ(WaitWithin(*sharing, 0, held).end, SharedSource::End::Ready);

  const std::shared_ptr<SwarmRun> run =
      player_.Begin(player_.Order(release, origin.Url("/u.torrent"), {{silent.Url("/f")}}));
  ASSERT_TRUE(run);
  // Taken after both sessions are up and just before the connection, so that the time spent
  // starting them cannot hide a missing cap.
  const auto start = std::chrono::steady_clock::now();
  run->ConnectPeer("127.0.0.1", sharing->ListenPort());
  TaskProgress progress;
  const SharedSource::Outcome got = WaitWithin(*run, 0, progress);
  ASSERT_EQ(got.end, SharedSource::End::Ready);
  EXPECT_EQ(ReadFile(got.path), release.files[0].second);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
}

}  // namespace

}  // namespace updater
