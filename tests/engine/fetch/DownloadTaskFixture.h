// The download task's fixture, for its portable tests (DownloadTaskTest.cpp)
// and those only Linux can run (linux/DownloadTaskOnLinuxTest.cpp): a task for
// one file served by the test's HTTP server into a temporary directory, and a
// sink that records what it reports.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "engine/fetch/DownloadTask.h"
#include "os/Clock.h"
#include "tests/support/Digest.h"
#include "tests/support/FileContents.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TemporaryDirectory.h"

namespace updater {

class DownloadTaskTest : public testing::Test {
 protected:
  using S = DownloadState;

  static constexpr const char* kAccept =
      "Accept: text/html,application/xhtml+xml,application/x-zip-compressed,application/xml;q=0.9,*/*;q=0.8";
  static constexpr const char* kUserAgent =
      "User-Agent: Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1; Trident/4.0; SLCC2; .NET CLR 2.0.50727; "
      ".NET CLR 3.5.30729; .NET CLR 3.0.30729; .NET4.0C; .NET4.0E)";

  // Records what a task reports, from whichever thread reports it.
  class RecordingSink final : public DownloadSink {
   public:
    struct Report {
      S state;
      std::uint64_t bytesDone;
      std::uint64_t speed;
    };

    void TaskChanged(DownloadTask*, const TaskReport& report) override {
      std::lock_guard<std::mutex> lock(mutex_);
      reports_.push_back({report.state, report.bytesDone, report.speed});
      changed_.notify_all();
    }
    void TaskFinished(DownloadTask*, S code) override {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_.push_back(code);
      changed_.notify_all();
    }
    void Log(Message text) override {
      std::lock_guard<std::mutex> lock(mutex_);
      logs_.push_back(text.In(kDefaultLanguage));
    }

    // The states reported, with the progress reports (repeated 4s) folded into one.
    std::vector<S> States() const {
      std::lock_guard<std::mutex> lock(mutex_);
      std::vector<S> states;
      for (const Report& report : reports_) {
        if (states.empty() || states.back() != S::Downloading || report.state != S::Downloading)
          states.push_back(report.state);
      }
      return states;
    }
    std::vector<Report> Reports() const {
      std::lock_guard<std::mutex> lock(mutex_);
      return reports_;
    }
    std::vector<std::string> Logs() const {
      std::lock_guard<std::mutex> lock(mutex_);
      return logs_;
    }
    std::vector<S> Finished() const {
      std::lock_guard<std::mutex> lock(mutex_);
      return finished_;
    }
    template <typename Predicate>
    bool WaitFor(Predicate predicate) {
      std::unique_lock<std::mutex> lock(mutex_);
      return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return predicate(reports_, finished_); });
    }

   private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Report> reports_;
    std::vector<S> finished_;
    std::vector<std::string> logs_;
  };

  // Advances by a fixed step at every reading; starts just before the 32-bit wrap.
  class SteppingClock final : public Clock {
   public:
    explicit SteppingClock(std::uint32_t step, std::uint32_t start = 0xFFFFFFFFu - 700) : now_(start), step_(step) {}
    std::uint32_t TickCount() override {
      const std::uint32_t now = now_;
      now_ += step_;
      return now;
    }
    std::time_t Now() override { return 0; }

   private:
    std::uint32_t now_;
    std::uint32_t step_;
  };

  void SetUp() override {
    std::mt19937 random(7);
    content.resize(300 * 1024 + 17);
    for (char& c : content) c = static_cast<char>(random());

    order.urls = {server.Url("/a.dll")};
    order.localPath = temporary.File("sub/a.dll");
    order.name = "a.dll";
    order.md5 = DigestOf(content);
    order.listedSize = 12345;
  }

  std::string Partial() const { return order.localPath + ".dcw"; }
  // The record that names the body-first partial download file's md5.
  std::string Record() const { return Partial() + ".md5"; }
  // Lays out a partial download holding `body`, as this version writes it
  // (the body in the file, the md5 in its record) or as earlier ones did
  // (`headerFirst`: the md5 as the file's first 32 bytes).
  void WritePartial(const std::string& body, bool headerFirst = false, const std::string& md5 = {}) const {
    const std::string named = md5.empty() ? order.md5 : md5;
    if (headerFirst) {
      WriteFile(Partial(), named + body);
    } else {
      WriteFile(Record(), named);
      WriteFile(Partial(), body);
    }
  }
  // The names in the target's directory.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(order.localPath).parent_path()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<std::string> ExpectedLines(const std::string& range) const {
    std::vector<std::string> lines = {"Host: 127.0.0.1", kAccept, "Accept-Language: zh-cn", "Connection: Keep-Alive",
                                      kUserAgent};
    if (!range.empty()) lines.push_back(range);
    lines.push_back("Pragma: no-cache");
    lines.push_back("Cache-Control: no-cache");
    return lines;
  }

  // A new task of the order as it stands, with the fixture's seams; it
  // replaces the task made before.
  DownloadTask& Make() {
    made_ = std::make_unique<DownloadTask>(order);
    made_->SetSink(reportTo);
    made_->SetClock(progressClock);
    if (flushTicks != nullptr) made_->SetFlushClock(flushTicks);
    made_->SetTransferLimits(limits);
    return *made_;
  }
  // The task made last.
  DownloadTask& task() { return *made_; }

  // `line` with the words between its last "（" and the "）" after it (libcurl's,
  // which differ between its versions and systems) replaced by "…".
  static std::string WithoutLibraryWords(const std::string& line) {
    const std::size_t open = line.rfind("（");
    const std::size_t close = open == std::string::npos ? open : line.find("）", open);
    if (close == std::string::npos) return line;
    const std::size_t from = open + std::string("（").size();
    return line.substr(0, from) + "…" + line.substr(close);
  }

  ScriptedHttpServer server;
  RecordingSink sink;
  SteppingClock stoppedClock{0, 5000};
  TemporaryDirectory temporary{"download-task"};
  std::string content;
  DownloadOrder order;
  DownloadSink* reportTo = &sink;
  Clock* progressClock = &stoppedClock;
  Clock* flushTicks = nullptr;
  TransferLimits limits{2, 2};

 private:
  std::unique_ptr<DownloadTask> made_;
};

}  // namespace updater
