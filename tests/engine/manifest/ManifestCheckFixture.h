// The manifest check's fixture, for its portable tests (ManifestCheckTest.cpp)
// and those only Linux can run (linux/ManifestCheckOnLinuxTest.cpp): a client
// directory made the current one, a manifest served from the test's HTTP
// server, and a sink that records the hand-over and the log as lines.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/check/LocalCheck.h"
#include "engine/fetch/DownloadTask.h"
#include "engine/files/CheckCache.h"
#include "engine/manifest/ManifestTask.h"
#include "tests/support/ManifestText.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TemporaryDirectory.h"

namespace updater {

inline const std::string kOld = "old content of the file";
inline const std::string kNew = "NEW content of the file";  // the same length

using Calls = std::vector<std::string>;
inline constexpr std::int64_t kSecond = 1'000'000'000;

// Records the hand-over and the log as lines: "task <relative path>",
// "log <text>", "space <needed> <available>"; keeps the tasks and the last
// check figures.
class CheckSink final : public ManifestSink {
 public:
  explicit CheckSink(std::string clientDirectory) : prefix_(std::move(clientDirectory) + "/") {}

  void AddTask(std::unique_ptr<DownloadTask> task) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("task " + Relative(task->localPath()));
    tasks_.push_back(std::move(task));
  }
  void ManifestEvent(DownloadState) override {}
  void Log(Message text) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("log " + text.In(kDefaultLanguage));
  }
  void CheckProgress(const CheckFigures& figures) override {
    std::lock_guard lock(mutex_);
    progress_.push_back(figures);
  }
  void SpaceShortage(std::uint64_t needed, std::uint64_t available) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("space " + std::to_string(needed) + " " + std::to_string(available));
  }

  Calls calls() const { return calls_; }
  std::vector<CheckFigures> progress() const { return progress_; }
  DownloadTask& Task(std::size_t index) { return *tasks_.at(index); }
  std::string Relative(std::string path) const {
    if (path.rfind(prefix_, 0) == 0) path.erase(0, prefix_.size());
    return path;
  }

 private:
  const std::string prefix_;
  std::mutex mutex_;
  Calls calls_;
  std::vector<CheckFigures> progress_;
  std::vector<std::unique_ptr<DownloadTask>> tasks_;
};

inline std::string Entry(const std::string& name, const std::string& md5, std::uint64_t size = 0, bool must = true) {
  return FileElement({.name = name, .size = size, .md5 = md5, .must = must, .urls = {"http://127.0.0.1:9/" + name}});
}

inline FileIdentity IdentityOf(const std::filesystem::path& path) {
  FileIdentity identity;
  EXPECT_EQ(LookAtPath(PathText(path), &identity), PathKind::Regular) << path;
  return identity;
}

class ManifestCheckTest : public ::testing::Test {
 protected:
  void SetUp() override { UseClientDirectory(temporary_.path()); }
  void TearDown() override { std::filesystem::current_path(previous_); }

  void UseClientDirectory(const std::filesystem::path& directory) {
    std::filesystem::current_path(directory);
    client_ = std::filesystem::current_path();
    sink_ = std::make_unique<CheckSink>(PathText(client_));
  }

  // Serves the entries as the manifest and runs one task over it on this thread.
  Calls Check(const std::string& entries, bool fullCheck = false, unsigned threads = 0) {
    server_.ClearScript("/update.xml");
    server_.Script("/update.xml", ScriptedHttpServer::Response::Ok(ManifestText(entries)));
    sink_ = std::make_unique<CheckSink>(PathText(client_));
    ManifestTask task;
    task.SetSink(sink_.get());
    task.SetFullCheck(fullCheck);
    task.SetCheckThreads(threads);
    task.AddUrl(server_.Url("/update.xml"));
    task.Run();
    return sink_->calls();
  }

  std::filesystem::path CachePath() const { return client_ / CheckCache::kFileName; }

  // A cache that records `digest` for the file, with its present identity,
  // looked at `lookedAfterWrite` after the file was last written.
  void WriteCache(const std::string& key, const std::string& digest, std::int64_t lookedAfterWrite = 2 * kSecond) {
    const FileIdentity identity = IdentityOf(client_ / key);
    CheckCache cache;
    cache.Record(key, identity, std::max(identity.modifiedNs, identity.changedNs) + lookedAfterWrite, digest);
    cache.Finish();
    ASSERT_TRUE(cache.Save(PathText(CachePath())));
  }

  TemporaryDirectory temporary_{"manifest-check"};
  std::filesystem::path previous_ = std::filesystem::current_path();
  std::filesystem::path client_;
  std::unique_ptr<CheckSink> sink_;
  ScriptedHttpServer server_;
};

}  // namespace updater
