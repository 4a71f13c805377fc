// updater-manifest --swarm: the torrent it writes beside the manifest, read
// back with libtorrent, against what the manifest binds (the v2 info-hash,
// the swarm attributes, the sizes) and what the operator asked for (packed
// files, trackers); without --swarm the manifest is what it was.
#include <gtest/gtest.h>
#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/announce_entry.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/EndToEnd.h"

namespace updater {

namespace {

using namespace e2e;
using std::chrono::seconds;

// Runs the manifest maker on a small release and compares three accounts of it: the manifest's
// text, the torrent as libtorrent parses it, and the files on disk. RunManifestMaker starts the
// tool and gathers its status and output; Attributes, FileEntries and WithoutSwarm take the
// manifest apart with regular expressions fitted to the tool's own layout. The parameterized test
// covers the combinations of options, and the plain ones cover piece checking, runs without
// --swarm and bad usage. Later runs in a test write over the same manifest, so text needed
// afterwards is read into a string first.
struct ToolRun {
  std::optional<int> status;
  std::string out;
  std::string err;
};

ToolRun RunManifestMaker(const fs::path& work, const std::vector<std::string>& arguments) {
  ChildProcess maker(kManifestMaker, arguments, work, work / "maker.out", work / "maker.err");
  ToolRun run;
  run.status = maker.Wait(seconds(30));
  run.out = ReadFile(work / "maker.out");
  run.err = ReadFile(work / "maker.err");
  return run;
}

// Collects name="value" pairs. A value runs to the next quote and is taken as written, without
// decoding XML entities; if a name came twice, the later value would win. For example,
// name="a.txt" size="6" gives two entries, and the size stays text.
std::map<std::string, std::string> Attributes(const std::string& element) {
  std::map<std::string, std::string> attributes;
  static const std::regex kAttribute(R"re(([a-z0-9]+)="([^"]*)")re");
  for (auto it = std::sregex_iterator(element.begin(), element.end(), kAttribute); it != std::sregex_iterator(); ++it) {
    attributes[(*it)[1]] = (*it)[2];
  }
  return attributes;
}

// Each file element's attributes, in order.
std::vector<std::map<std::string, std::string>> FileEntries(const std::string& manifest) {
  std::vector<std::map<std::string, std::string>> entries;
  // The group takes what lies between the tag's name and the first closing bracket, that is, the
  // attributes without the url elements that follow.
  static const std::regex kFile(R"(<file ([^>]*)>)");
  for (auto it = std::sregex_iterator(manifest.begin(), manifest.end(), kFile); it != std::sregex_iterator(); ++it) {
    entries.push_back(Attributes((*it)[1]));
  }
  return entries;
}

std::string Hex(const std::string& bytes) {
  static const char* const kHex = "0123456789abcdef";
  std::string text;
  for (const char c : bytes) {
    // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed. Byte
    // 0xAB gives index 10 and then 11, which is "ab".
    text += kHex[static_cast<unsigned char>(c) >> 4];
    text += kHex[static_cast<unsigned char>(c) & 15];
  }
  return text;
}

// The manifest with the swarm element and the swarm attributes taken out.
std::string WithoutSwarm(std::string manifest) {
  // The pattern includes the indentation and line breaks, so no blank line stays behind and the
  // result can be compared byte for byte with a manifest made without --swarm.
  manifest = std::regex_replace(manifest, std::regex(R"(  <swarm [^>]*>\n(    <url>[^<]*</url>\n)*  </swarm>\n)"), "");
  return std::regex_replace(manifest, std::regex(R"( swarm="[^"]*")"), "");
}

// One row of the parameterized test: what the operator asks for and what has to come out of it.
struct SwarmCase {
  std::string name;
  std::vector<std::string> options;   // before RELEASE-DIR
  std::vector<std::string> trackers;  // the announce list the torrent must hold
  std::string manifest;               // where the manifest goes, relative to the test's directory
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SwarmCase; failure messages then show the row's name instead of its raw bytes.
void PrintTo(const SwarmCase& row, std::ostream* out) { *out << row.name; }

// Each test gets the same four release files: one in nested folders, one with a space and Chinese
// characters in its path, one that packs well, and one that the manifest lists with size 0. Tests
// using TEST_F on this class must not call GetParam, since they have no row.
class SwarmManifestToolTest : public ::testing::TestWithParam<SwarmCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kManifestMaker)) << kManifestMaker << " is not built";
    WriteFile(release() / "data/maps/level1.dat", RandomBytes(300'000, 1));
    WriteFile(release() / "地图/说明 1.txt", "notes\n");
    WriteFile(release() / "packed.bin", std::string(200'000, 'p'));
    WriteFile(release() / "empty.txt", "");
    fs::create_directories(temporary.path() / "out");
  }
  fs::path release() const { return temporary.path() / "release"; }

  TemporaryDirectory temporary{"updater-swarm-tool"};
};

TEST_P(SwarmManifestToolTest, TheTorrentHoldsThePublishedFilesAndTheManifestBindsIt) {
  const SwarmCase& row = GetParam();
  std::vector<std::string> arguments = row.options;
  // One mirror address ends in a slash and the other does not; the binding expected below has
  // exactly one slash before the torrent's name for both.
  arguments.insert(arguments.end(), {release().string(), "http://cdn1.example/v7/", "http://cdn2.example/v7"});
  const ToolRun run = RunManifestMaker(temporary.path(), arguments);
  ASSERT_EQ(run.status, 0) << run.err;

  const fs::path manifestPath = temporary.path() / row.manifest;
  const std::string manifest = ReadFile(manifestPath);
  const fs::path torrentPath = manifestPath.string() + ".torrent";
  const std::string torrentBytes = ReadFile(torrentPath);
  ASSERT_FALSE(torrentBytes.empty()) << torrentPath;
  lt::error_code error;
  // The overload with an error code is used so that a malformed torrent fails the assertion below
  // with its message instead of throwing.
  const lt::torrent_info torrent(
      lt::span<const char>(torrentBytes.data(), static_cast<std::ptrdiff_t>(torrentBytes.size())), error,
      lt::from_span);
  ASSERT_FALSE(error) << error.message();
  ASSERT_TRUE(torrent.info_hashes().has_v1() && torrent.info_hashes().has_v2());
  // A v1 info-hash is a SHA-1 of 20 bytes and a v2 one a SHA-256 of 32 bytes, so these become 40
  // and 64 hex digits.
  const std::string v1 = Hex(std::string(torrent.info_hashes().v1.data(), 20));
  const std::string v2 = Hex(std::string(torrent.info_hashes().v2.data(), 32));

  // The binding: the v2 hash, and the torrent's address on every mirror.
  const std::string torrentName = manifestPath.filename().string() + ".torrent";
  const std::string binding = "  <swarm v2=\"" + v2 + "\">\n    <url>http://cdn1.example/v7/" + torrentName +
                              "</url>\n    <url>http://cdn2.example/v7/" + torrentName + "</url>\n  </swarm>\n";
  EXPECT_NE(manifest.find(binding), std::string::npos) << manifest;
  // Trackers identify a swarm by 20 bytes, so the v2 hash appears in its access-list line cut to
  // the first 40 of its 64 hex digits.
  for (const std::string& line :
       {"swarm: v1 " + v1, "swarm: v2 " + v2, "swarm: access-list " + v1, "swarm: access-list " + v2.substr(0, 40)}) {
    EXPECT_NE(run.out.find(line + "\n"), std::string::npos) << line << "\n" << run.out;
  }

  // Every entry with bytes names its published file (packed ones as .packed),
  // and the torrent holds exactly those, at the sizes the manifest lists.
  std::map<std::string, std::int64_t> named;
  for (const auto& entry : FileEntries(manifest)) {
    // Rebuilds the published path from the attributes: data/maps and level1.dat give
    // data/maps/level1.dat, and packed.bin with an unzip attribute gives packed.bin.packed. No
    // slash is added when the path is empty.
    const std::string published = (entry.at("path").empty() ? "" : entry.at("path") + "/") + entry.at("name") +
                                  (entry.count("unzip") != 0 ? ".packed" : "");
    if (entry.at("size") == "0") {
      EXPECT_EQ(entry.count("swarm"), 0u) << published;
      continue;
    }
    ASSERT_EQ(entry.count("swarm"), 1u) << published;
    EXPECT_EQ(entry.at("swarm"), published);
    // The size is compared with the published file, so for a packed entry it has to be the size of
    // the .packed file and not that of the unpacked content.
    EXPECT_EQ(std::stoll(entry.at("size")), static_cast<std::int64_t>(fs::file_size(release() / published)));
    named[published] = std::stoll(entry.at("size"));
  }
  EXPECT_EQ(named.size(), 3u) << manifest;
  std::map<std::string, std::int64_t> held;
  const lt::file_storage& files = torrent.files();
  const std::string top = torrent.name() + "/";
  for (const lt::file_index_t file : files.file_range()) {
    // A hybrid torrent can hold pad files that align real files to piece boundaries. They are not
    // published files and would spoil the comparison with the manifest.
    if (files.pad_file_at(file)) continue;
    const std::string path = files.file_path(file, "");
    // Paths in a torrent of several files begin with the torrent's name. That prefix is checked
    // and cut off, which leaves a path relative to the release directory as in the manifest.
    ASSERT_EQ(path.rfind(top, 0), 0u) << path;
    held[fs::path(path.substr(top.size())).generic_string()] = files.file_size(file);
  }
  EXPECT_EQ(held, named);

  std::vector<std::string> trackers;
  for (const lt::announce_entry& tracker : torrent.trackers()) trackers.push_back(tracker.url);
  EXPECT_EQ(trackers, row.trackers);
  EXPECT_TRUE(torrent.web_seeds().empty()) << "the mirrors are fed through the program's own requests";

  // Apart from the binding, the manifest is the one made without --swarm.
  std::vector<std::string> plain;
  // Drops --swarm and the two options that are refused without it, together with their values.
  // Others, such as --pack and --output, stay, so the second run writes the same manifest path
  // with the same files.
  for (std::size_t i = 0; i < row.options.size(); ++i) {
    if (row.options[i] == "--tracker" || row.options[i] == "--piece-size") {
      ++i;  // and its value
    } else if (row.options[i] != "--swarm") {
      plain.push_back(row.options[i]);
    }
  }
  plain.insert(plain.end(), {release().string(), "http://cdn1.example/v7/", "http://cdn2.example/v7"});
  ASSERT_EQ(RunManifestMaker(temporary.path(), plain).status, 0);
  EXPECT_EQ(WithoutSwarm(manifest), ReadFile(manifestPath));
  EXPECT_EQ(ReadFile(manifestPath).find("swarm"), std::string::npos);
}

// Trackers are expected in the order given on the command line. The third row puts the manifest
// outside the release directory, so its torrent has to follow it to out/game.xml.torrent. Each
// row's name becomes part of the test's name, which allows letters and digits but no spaces.
INSTANTIATE_TEST_SUITE_P(
    Releases, SwarmManifestToolTest,
    ::testing::Values(
        SwarmCase{.name = "NoTracker", .options = {"--swarm"}, .trackers = {}, .manifest = "release/update.xml"},
        SwarmCase{.name = "PackedFilesAndTwoTrackers",
                  .options = {"--swarm", "--pack", "packed.bin", "--tracker", "http://tracker.example:6969/announce",
                              "--tracker", "udp://tracker.example:6969"},
                  .trackers = {"http://tracker.example:6969/announce", "udp://tracker.example:6969"},
                  .manifest = "release/update.xml"},
        SwarmCase{.name = "ManifestElsewhereSmallPieces",
                  .options = {"--swarm", "--piece-size", "16384", "--output", "out/game.xml"},
                  .trackers = {},
                  .manifest = "out/game.xml"}),
    [](const ::testing::TestParamInfo<SwarmCase>& info) { return info.param.name; });

// What libtorrent finds when it checks the release directory against the
// torrent: every piece held (the torrent's hashes are the published bytes,
// the packed file's included) and, after one byte of a file changed, every
// piece but the one holding it.
TEST_F(SwarmManifestToolTest, LibtorrentFindsThePublishedFilesCompleteAndAChangedByteInOnePiece) {
  const ToolRun run = RunManifestMaker(
      temporary.path(), {"--swarm", "--piece-size", "16384", "--pack", "packed.bin", release().string(), "http://m"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string bytes = ReadFile(release() / "update.xml.torrent");
  const auto info = std::make_shared<lt::torrent_info>(
      lt::span<const char>(bytes.data(), static_cast<std::ptrdiff_t>(bytes.size())), lt::from_span);
  // Each call opens a new session without resume data, so libtorrent has to hash the files on disk
  // again. Without that the second call could not notice the changed byte.
  auto piecesHeld = [&] {
    lt::settings_pack settings;
    settings.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
    // Listening on loopback with peer discovery switched off keeps the session to itself: the
    // pieces it counts come from the disk, not from other peers.
    for (const int off : {lt::settings_pack::enable_dht, lt::settings_pack::enable_lsd, lt::settings_pack::enable_upnp,
                          lt::settings_pack::enable_natpmp}) {
      settings.set_bool(off, false);
    }
    settings.set_int(lt::settings_pack::alert_mask, lt::alert_category::status);
    lt::session session(settings);
    lt::add_torrent_params params;
    params.ti = info;
    // libtorrent appends the torrent's name to the save path, so it gets the parent of the release
    // directory, not the directory itself.
    params.save_path = release().parent_path().string();
    const lt::torrent_handle torrent = session.add_torrent(params);
    const auto deadline = std::chrono::steady_clock::now() + seconds(20);
    // Checking runs in the background and ends with a torrent_checked_alert, which the status
    // category in the alert mask lets through. After 20 seconds the loop gives up, and the piece
    // count taken then decides the test.
    for (bool checked = false; !checked && std::chrono::steady_clock::now() < deadline;) {
      session.wait_for_alert(std::chrono::milliseconds(200));
      std::vector<lt::alert*> alerts;
      session.pop_alerts(&alerts);
      for (const lt::alert* alert : alerts) checked = checked || lt::alert_cast<lt::torrent_checked_alert>(alert);
    }
    return torrent.status().num_pieces;
  };
  EXPECT_EQ(piecesHeld(), info->num_pieces());

  {
    // Opening for both reading and writing keeps the existing content; opening for output alone
    // would empty the file.
    std::fstream file(release() / "data/maps/level1.dat", std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(100'000);
    const char byte = static_cast<char>(file.get());
    // Reading moved the position on by one, and a file stream needs a seek between reading and
    // writing in any case. The complement ~byte differs from every byte, so the file is sure to
    // change while its size stays the same.
    file.seekp(100'000);
    file.put(static_cast<char>(~byte));
  }
  EXPECT_EQ(piecesHeld(), info->num_pieces() - 1);
}

// A release made without --swarm writes no torrent, and a torrent an earlier
// --swarm left beside the manifest is not taken for a file of the game.
TEST_F(SwarmManifestToolTest, WithoutSwarmNoTorrentIsWrittenNorListed) {
  const std::vector<std::string> arguments = {release().string(), "http://cdn1.example/v7"};
  ASSERT_EQ(RunManifestMaker(temporary.path(), arguments).status, 0);
  const std::string before = ReadFile(release() / "update.xml");
  EXPECT_FALSE(fs::exists(release() / "update.xml.torrent"));
  EXPECT_EQ(before.find("swarm"), std::string::npos) << before;

  std::vector<std::string> swarm = {"--swarm"};
  // The options go in front of the directory and the address, so the two command lines differ in
  // --swarm alone.
  swarm.insert(swarm.end(), arguments.begin(), arguments.end());
  ASSERT_EQ(RunManifestMaker(temporary.path(), swarm).status, 0);
  ASSERT_TRUE(fs::exists(release() / "update.xml.torrent"));
  ASSERT_EQ(RunManifestMaker(temporary.path(), arguments).status, 0);
  // Equal bytes show two things at once: the swarm parts are gone again, and the torrent still
  // lying in the release directory was not listed.
  EXPECT_EQ(ReadFile(release() / "update.xml"), before);
}

// Bad usage is refused before anything is written.
TEST_F(SwarmManifestToolTest, RefusesTrackersWithoutSwarmAndAddressesThatAreNoTracker) {
  // The rows are a tracker without --swarm, an address whose scheme is not a tracker's, --tracker
  // without a value of its own, a piece size that is not a power of two, and a piece size without
  // --swarm.
  const std::vector<std::vector<std::string>> rows = {
      {"--tracker", "http://tracker.example/announce"},
      {"--swarm", "--tracker", "ftp://tracker.example/announce"},
      {"--swarm", "--tracker"},
      {"--swarm", "--piece-size", "10000"},
      {"--piece-size", "16384"},
  };
  for (std::vector<std::string> arguments : rows) {
    // Appended to the third row, the release directory lands where the tracker's address belongs,
    // so that row is bad usage as well.
    arguments.insert(arguments.end(), {release().string(), "http://cdn1.example/v7"});
    const ToolRun run = RunManifestMaker(temporary.path(), arguments);
    EXPECT_EQ(run.status, 2) << arguments[1];
    EXPECT_NE(run.err.find("usage:"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(release() / "update.xml")) << arguments[1];
    EXPECT_FALSE(fs::exists(release() / "update.xml.torrent")) << arguments[1];
  }
}

}  // namespace

}  // namespace updater
