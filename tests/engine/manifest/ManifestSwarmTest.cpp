// The manifest task with a release that offers a swarm: which tasks ask the
// swarm first, and when there is none to ask.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/manifest/ManifestTask.h"
#include "os/FileLock.h"
#include "tests/engine/manifest/ManifestTaskFixture.h"
#include "tests/engine/swarm/SwarmWorld.h"
#include "tests/support/Digest.h"
#include "tests/support/FileContents.h"

namespace updater {

namespace {

class ManifestSwarmTest : public ManifestTaskTest {
 protected:
  TemporaryDirectory place_{"updater-release"};
  SwarmRelease release_{place_, {{"data/a.dat", RandomBytes(70000, 60)}, {"data/b.dat", RandomBytes(5000, 61)}}, 16384};
  const std::string plain_ = RandomBytes(3000, 62);
  std::optional<ManifestTask> task_;

  void TearDown() override {
    task_.reset();
    ManifestTaskTest::TearDown();
  }

  // The manifest: a.dat and b.dat in the torrent (b.dat current already),
  // c.dat without `swarm`.
  std::string SwarmManifest(const std::string& v2) {
    std::string files;
    for (const auto& [path, content] : release_.files) {
      server_.ClearScript("/v7/" + path);
      server_.Script("/v7/" + path, ScriptedHttpServer::Response::Ok(content));
      const std::string name = path.substr(path.rfind('/') + 1);
      files += "<file must='YES' name='" + name + "' path='data' size='" + std::to_string(content.size()) + "' md5='" +
               DigestOf(content) + "' swarm='" + path + "'><url>" + server_.Url("/v7/" + path) + "</url></file>";
    }
    server_.ClearScript("/v7/c.dat");
    server_.Script("/v7/c.dat", ScriptedHttpServer::Response::Ok(plain_));
    files += "<file must='YES' name='c.dat' path='data' md5='" + DigestOf(plain_) + "'><url>" +
             server_.Url("/v7/c.dat") + "</url></file>";
    server_.ClearScript("/v7/update.xml.torrent");
    server_.Script("/v7/update.xml.torrent", ScriptedHttpServer::Response::Ok(release_.torrent));
    return "<manifest release='7'><swarm v2='" + v2 + "'><url>" + server_.Url("/v7/update.xml.torrent") +
           "</url></swarm><filelist>" + files + "</filelist></manifest>";
  }

  // Runs a manifest task, kept (as its scheduler keeps it) while the tasks run.
  std::vector<std::string> Run(const std::string& manifest, bool p2p) {
    server_.ClearScript("/update.xml");
    server_.Script("/update.xml", ScriptedHttpServer::Response::Ok(manifest));
    task_.emplace();
    ManifestTask& task = *task_;
    EXPECT_TRUE(task.SetSink(sink_.get()));
    SwarmSettings settings;
    settings.enabled = p2p;
    settings.shareSeconds = 0;  // nothing kept past the task
    task.SetSwarmSettings(settings);
    task.SetSwarmListen("127.0.0.1:0", false);
    task.AddUrl(server_.Url("/update.xml"));
    EXPECT_EQ(task.Run(), TaskOutcome::Reported);
    return sink_->Calls();
  }
};

TEST_F(ManifestSwarmTest, TheFilesToFetchThatTheTorrentNamesAskTheSwarmAndAreInstalledFromIt) {
  WriteFile("data/b.dat", release_.files[1].second);
  const std::vector<std::string> calls = Run(SwarmManifest(release_.v2), true);
  ASSERT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("task ", 0) == 0; }), 2)
      << testing::PrintToString(calls);
  DownloadTask& a = sink_->Task(0);
  DownloadTask& c = sink_->Task(1);
  EXPECT_EQ(a.localPath(), client_ + "/data/a.dat");
  EXPECT_TRUE(a.order().shared);
  EXPECT_FALSE(c.order().shared);
  EXPECT_EQ(a.Run(), TaskOutcome::Succeeded);
  // From the swarm: ranges of the mirror, not the whole file.
  for (const ScriptedHttpServer::Request& request : server_.Requests()) {
    if (request.path == "/v7/data/a.dat") {
      EXPECT_FALSE(request.Header("Range").empty());
    }
  }
  EXPECT_EQ(ReadFile(std::filesystem::path(client_) / "data/a.dat"), release_.files[0].second);
}

TEST_F(ManifestSwarmTest, WithoutASwarmToAskEveryTaskFetchesAsAlways) {
  struct Case {
    const char* name;
    bool p2p;
    bool otherHash;
    const char* line;  // a line the run logs, or ""
  } cases[] = {
      {"p2p=0", false, false, ""},
      {"a torrent the manifest does not bind", true, true, "种子文件"},
  };
  for (const Case& c : cases) {
    task_.reset();
    sink_ = std::make_unique<RecordingSink>(client_);
    const std::vector<std::string> calls = Run(SwarmManifest(c.otherHash ? std::string(64, 'c') : release_.v2), c.p2p);
    EXPECT_FALSE(sink_->Task(0).order().shared) << c.name;
    EXPECT_FALSE(sink_->Task(1).order().shared) << c.name;
    const bool logged = std::any_of(calls.begin(), calls.end(), [&](const std::string& call) {
      return call.rfind(std::string("log ") + c.line, 0) == 0;
    });
    EXPECT_EQ(logged, *c.line != '\0') << c.name << testing::PrintToString(calls);
  }
  // Fetched once, for the refused case only.
  const std::vector<ScriptedHttpServer::Request> requests = server_.Requests();
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                          [](const ScriptedHttpServer::Request& r) { return r.path == "/v7/update.xml.torrent"; }),
            1);
}

TEST_F(ManifestSwarmTest, TheSwarmsCopiesGoWhenTheReleaseOffersNoSwarmOrPeersAreOffUnlessTheyAreShared) {
  struct Case {
    const char* name;
    bool swarm;  // the release offers one
    bool p2p;
    bool shared;  // an earlier run's sharing holds the directory
    bool removed;
  } cases[] = {
      {"a release without a swarm", false, true, false, true},
      {"p2p=0", true, false, false, true},
      {"still shared by an earlier run", false, true, true, false},
  };
  const std::filesystem::path swarm = std::filesystem::path(client_) / "update.swarm";
  for (const Case& c : cases) {
    task_.reset();
    sink_ = std::make_unique<RecordingSink>(client_);
    WriteFile("update.swarm/files/release/data/a.dat", "an earlier release's copy");
    FileLock sharing;
    if (c.shared) {
      ASSERT_EQ(sharing.Acquire(PathText(swarm / "share.lock"), std::chrono::milliseconds(0)),
                FileLock::Result::Acquired);
    }
    std::string manifest = SwarmManifest(release_.v2);
    if (!c.swarm) manifest.erase(manifest.find("<swarm"), manifest.find("<filelist>") - manifest.find("<swarm"));
    Run(manifest, c.p2p);
    EXPECT_EQ(std::filesystem::exists(swarm / "files/release/data/a.dat"), !c.removed) << c.name;
  }
}

}  // namespace

}  // namespace updater
