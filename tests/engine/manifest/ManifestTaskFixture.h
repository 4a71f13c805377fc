// The manifest task's fixture, for its portable tests (ManifestTaskTest.cpp)
// and those only Linux can run (linux/ManifestTaskOnLinuxTest.cpp): a fresh
// client directory made the current one, the test's HTTP server, and a sink
// that records every call as one line.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/fetch/DownloadTask.h"
#include "engine/manifest/ManifestTask.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TemporaryDirectory.h"

namespace updater {

// Runs each test in a fresh client directory that is the current directory,
// and restores the previous one afterwards.
class ManifestTaskTest : public ::testing::Test {
 protected:
  // Records every sink call as one line, in order: "event 3", "log <text>",
  // "task <local path relative to the client's directory>".
  class RecordingSink final : public ManifestSink {
   public:
    explicit RecordingSink(std::string clientDirectory) : prefix_(std::move(clientDirectory) + "/") {}

    void AddTask(std::unique_ptr<DownloadTask> task) override {
      std::lock_guard lock(mutex_);
      if (!task) return;
      std::string path = task->localPath();
      if (path.rfind(prefix_, 0) == 0) path.erase(0, prefix_.size());
      calls_.push_back("task " + path);
      tasks_.push_back(std::move(task));
    }

    void ManifestEvent(DownloadState code) override {
      std::lock_guard lock(mutex_);
      calls_.push_back("event " + std::to_string(static_cast<int>(code)));
      changed_.notify_all();
    }

    void Log(Message text) override {
      std::function<void()> hook;
      {
        std::lock_guard lock(mutex_);
        calls_.push_back("log " + text.In(kDefaultLanguage));
        hook = onLog;
      }
      if (hook) hook();
    }

    std::vector<std::string> Calls() const {
      std::lock_guard lock(mutex_);
      return calls_;
    }

    // Waits (bounded, so a fault fails instead of hanging) for ManifestEvent(Completed).
    bool WaitForCompleted() {
      std::unique_lock lock(mutex_);
      return changed_.wait_for(lock, std::chrono::seconds(20),
                               [this] { return std::find(calls_.begin(), calls_.end(), "event 6") != calls_.end(); });
    }

    DownloadTask& Task(std::size_t index) { return *tasks_.at(index); }

    std::function<void()> onLog;  // set before the run

   private:
    const std::string prefix_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> calls_;
    std::vector<std::unique_ptr<DownloadTask>> tasks_;
  };

  static std::string Manifest(const std::string& files) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<manifest><filelist>" + files + "</filelist></manifest>";
  }

  static std::vector<std::string> Calls(std::initializer_list<std::string> calls) { return calls; }

  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(temporary_.path());
    client_ = PathText(std::filesystem::current_path());
    sink_ = std::make_unique<RecordingSink>(client_);
  }

  void TearDown() override { std::filesystem::current_path(previous_); }

  void WriteFile(const std::string& relative, const std::string& content) {
    const std::filesystem::path path = std::filesystem::path(client_) / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }

  // Runs a task over `urls` on this thread and returns the sink's record.
  std::vector<std::string> RunWith(const std::vector<std::string>& urls) {
    ManifestTask task;
    EXPECT_TRUE(task.SetSink(sink_.get()));
    for (const std::string& url : urls) task.AddUrl(url);
    EXPECT_EQ(task.Run(), TaskOutcome::Reported);
    return sink_->Calls();
  }

  // Serves `files` as the manifest at /update.xml and runs one task over it.
  std::vector<std::string> RunWithManifest(const std::string& files) {
    server_.Script("/update.xml", ScriptedHttpServer::Response::Ok(Manifest(files)));
    return RunWith({server_.Url("/update.xml")});
  }

  TemporaryDirectory temporary_{"manifest-task"};
  std::filesystem::path previous_;
  std::string client_;
  std::unique_ptr<RecordingSink> sink_;
  ScriptedHttpServer server_;
};

}  // namespace updater
