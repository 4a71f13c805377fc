// A download task whose file is asked of a shared source (the swarm) first:
// what the source hands over is checked against the manifest's digest before
// it is installed, and anything else sends the task to its own addresses.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "engine/fetch/DownloadTask.h"
#include "engine/fetch/SharedSource.h"
#include "engine/task/TaskProgress.h"
#include "engine/text/Language.h"
#include "tests/support/Digest.h"
#include "tests/support/FileContents.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TemporaryDirectory.h"

namespace updater {

namespace {

// Hands over a file it was given, or none.
class FixedSource final : public SharedSource {
 public:
  FixedSource(End end, std::string path) : end_(end), path_(std::move(path)) {}
  Outcome Wait(std::size_t, TaskProgress& progress, const std::atomic<bool>&) override {
    ++calls;
    progress.SetBytesDone(0);
    return Outcome{end_, path_};
  }
  void Done(std::size_t, std::uint64_t mirrorBytes) override {
    ++dones;
    doneBytes += mirrorBytes;
  }
  int calls = 0;
  int dones = 0;
  std::uint64_t doneBytes = 0;

 private:
  End end_;
  std::string path_;
};

class LineSink final : public DownloadSink {
 public:
  void TaskChanged(DownloadTask*, const TaskReport&) override {}
  void TaskFinished(DownloadTask*, DownloadState) override {}
  void Log(Message text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(text.In(Language::English));
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST(SharedDownloadTest, OnlyACopyThatMatchesTheDigestIsInstalledAndAnythingElseComesFromTheMirrors) {
  const std::string good = RandomBytes(70000, 50);
  std::string bad = good;
  bad[1234] ^= 0x10;
  struct Case {
    const char* name;
    SharedSource::End end;
    std::string handedOver;
    bool mirrorAsked;
    bool checkFailedLine;
  } cases[] = {
      {"a matching copy", SharedSource::End::Ready, good, false, false},
      {"a copy that does not match", SharedSource::End::Ready, bad, true, true},
      {"none to be had", SharedSource::End::Unavailable, "", true, false},
  };
  // The source is told, once, what the task fetched from its own addresses:
  // the run's tally counts it as the mirrors'.
  for (const Case& c : cases) {
    TemporaryDirectory client("updater-shared");
    ScriptedHttpServer mirror;
    mirror.Script("/a.dat", ScriptedHttpServer::Response::Ok(good));
    const std::string sourceCopy = client.File("swarm-copy");
    if (!c.handedOver.empty()) WriteFile(sourceCopy, c.handedOver);
    auto source = std::make_shared<FixedSource>(c.end, sourceCopy);
    DownloadOrder order;
    order.urls = {mirror.Url("/a.dat")};
    order.localPath = client.File("a.dat");
    order.name = "a.dat";
    order.md5 = DigestOf(good);
    order.listedSize = good.size();
    order.shared = source;
    DownloadTask task(std::move(order));
    LineSink sink;
    task.SetSink(&sink);
    EXPECT_EQ(task.Run(), TaskOutcome::Succeeded) << c.name;
    const std::vector<std::string> lines = sink.lines();
    EXPECT_EQ(lines.size(), c.checkFailedLine ? 1u : 0u) << c.name;
    if (c.checkFailedLine && !lines.empty()) {
      EXPECT_NE(lines[0].find(mirror.Url("/a.dat")), std::string::npos) << lines[0];
    }
    EXPECT_EQ(source->calls, 1) << c.name;
    EXPECT_EQ(source->dones, 1) << c.name;
    EXPECT_EQ(source->doneBytes, c.mirrorAsked ? good.size() : 0u) << c.name;
    EXPECT_EQ(ReadFile(client.File("a.dat")), good) << c.name;
    EXPECT_EQ(!mirror.Requests().empty(), c.mirrorAsked) << c.name;
    // The source's copy is never moved or changed: it is shared on.
    if (!c.handedOver.empty()) {
      EXPECT_EQ(ReadFile(sourceCopy), c.handedOver) << c.name;
    }
    // No copy is left beside the target.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(client.path())) {
      left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.handedOver.empty() ? std::vector<std::string>{"a.dat"}
                                         : std::vector<std::string>({"a.dat", "swarm-copy"}))
        << c.name;
  }
}

}  // namespace

}  // namespace updater
