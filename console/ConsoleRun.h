// The console front end: one update run, driven from the calling thread, with
// its progress written to the console instead of a window.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <set>
#include <string>

#include "console/ConsoleReporter.h"
#include "console/ExitStatus.h"
#include "engine/log/UpdateLog.h"
#include "engine/run/ClientSettings.h"
#include "engine/run/RunSettings.h"
#include "engine/run/UpdateScheduler.h"
#include "os/Process.h"
#include "os/WorkQueue.h"

namespace updater {

// The run is the window's: the manifest task, then the downloads in list
// order, at most six at a time (UpdateScheduler), a time limit for the
// manifest, then the hand-off: the client program, relative to the client's
// directory, is started there with "update=finish"; a missing one is reported
// with "<name> 不存在，需要重新下载安装" and the error address (not opened), a
// program that does not start (not executable, not a program, a failed spawn)
// the same way with its reason (ClientStartFailureText).
// The notes and errors are in the client settings' language; every engine
// log line goes to the update log in the default language and to the
// reporter's error stream in that language. When `interrupted` becomes true the running downloads are cancelled,
// their ends awaited, and the run ends without hand-off; partial download
// files stay for the next run. When the fetches do not fit on the disk,
// nothing is fetched, the standard error says how much room was needed and
// how much was free, and the client is still started (the run fails).
//
// Threads: Run blocks the calling thread, which becomes the front end's
// thread; worker reports are posted to it through a WorkQueue. The reporter,
// the log and the flag are borrowed and must outlive the run.
class ConsoleRun final : public SchedulerFrontEnd {
 public:
  // Starts the client program (Process::StartDetached): the system's error
  // on failure, with its kind in `failure`. Test seam.
  using ClientStarter =
      std::function<Status(const std::string& program, const std::string& directory, StartFailure* failure)>;

  // The run follows `settings` (its scheduler keeps a copy); the hand-off
  // follows `client` (kept too).
  ConsoleRun(RunSettings settings, ClientSettings client, ConsoleReporter& reporter, UpdateLog& log,
             const std::atomic<bool>& interrupted);

  // How long the manifest may take before the run hands off without it.
  void SetManifestLimit(std::chrono::milliseconds limit) { manifestLimit_ = limit; }
  // The client's directory (default: the current directory).
  void SetClientDirectory(std::string directory) { clientDirectory_ = std::move(directory); }
  void SetClientStarter(ClientStarter starter) { startClient_ = std::move(starter); }

  // The whole run; returns once it has handed off or was interrupted and
  // every started download has ended. Call once.
  RunOutcome Run();

  // SchedulerFrontEnd: the front end's thread (WriteLog: any thread).
  void ListShown() override;
  void ListChanged() override;
  void RowChanged(DownloadTask* task, const TaskReport& report) override;
  void HandOff() override;
  void WriteLog(const Message& text) override;
  void CheckProgressed(const CheckFigures& figures) override;

 private:
  // Passes a task's reports on to the scheduler, and tells this front end
  // which task ended (the scheduler's ListChanged does not say).
  class TaskReports final : public DownloadSink {
   public:
    explicit TaskReports(ConsoleRun& run) : run_(run) {}
    void TaskChanged(DownloadTask* task, const TaskReport& report) override;
    void TaskFinished(DownloadTask* task, DownloadState code) override;
    void Log(Message text) override;

   private:
    ConsoleRun& run_;
  };

  void StartTask(DownloadTask* task);
  void ApplyTaskEnded(DownloadTask* task, DownloadState code);
  void BeginInterrupt();
  void HandOverToClient();

  const ClientSettings client_;
  ConsoleReporter& reporter_;
  UpdateLog& log_;
  const std::atomic<bool>& interrupted_;
  std::chrono::milliseconds manifestLimit_{UpdateScheduler::kManifestGuard};
  std::string clientDirectory_;
  ClientStarter startClient_;

  RunOutcome outcome_;
  bool done_ = false;
  bool interrupting_ = false;
  std::set<DownloadTask*> running_;

  // Declared in this order so that the scheduler (and with it every worker
  // thread) is gone before the queue its reports are posted to.
  WorkQueue queue_;
  TaskReports reports_{*this};
  UpdateScheduler scheduler_;
};

// The console program: runs the update `settings` describe, hands over to
// `client`, and returns the exit status. Output goes to standard output and
// error (live lines when standard output is a terminal), in `client`'s
// language; the log to "update.log" in the current directory.
ExitStatus RunConsole(const RunSettings& settings, const ClientSettings& client);

}  // namespace updater
