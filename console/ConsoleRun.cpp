/*
 * Drives one update run on the calling thread: Run works through a queue of posted work and
 * between items looks at the interrupt flag, the manifest deadline and the redraw. Started tasks
 * report to TaskReports, which passes everything on to the scheduler and posts each task's end to
 * this front end as well. The scheduler calls back to show rows and, at the end, to hand off. The
 * loop stops once done_ is set, by HandOff or by an interrupt that finds nothing running. The
 * outcome gathered on the way becomes the exit status in RunConsole.
 */
#include "console/ConsoleRun.h"

#include <cstdio>
#include <iostream>
#include <utility>

#include "engine/check/SpaceCheck.h"
#include "engine/text/ClientStartText.h"
#include "engine/text/MessageFormat.h"
#include "engine/text/TextCatalogue.h"
#include "os/FileSystem.h"
#include "os/Process.h"
#include "os/ProgramLocation.h"
#include "os/Terminal.h"

namespace updater {

namespace {

// The wait given to RunOne on each turn of the loop. The interrupt flag, the deadline and the
// redraw are looked at between these calls, so a longer wait makes them react later.
constexpr std::chrono::milliseconds kLoopWait{50};

std::string CurrentDirectory() {
  const std::string directory = ProgramLocation::WorkingDirectory();
  return directory.empty() ? std::string(".") : directory;
}

}  // namespace

void ConsoleRun::TaskReports::TaskChanged(DownloadTask* task, const TaskReport& report) {
  run_.scheduler_.TaskChanged(task, report);
}

void ConsoleRun::TaskReports::TaskFinished(DownloadTask* task, DownloadState code) {
  // Posted before the scheduler's own report, so the row has ended when the
  // scheduler goes on to start the next task or to hand off.
  ConsoleRun& run = run_;
  // running_ and the reporter belong to the front end's thread, so the end is applied there rather
  // than on the thread that reports it.
  run.queue_.Post([&run, task, code] { run.ApplyTaskEnded(task, code); });
  run.scheduler_.TaskFinished(task, code);
}

void ConsoleRun::TaskReports::Log(Message text) { run_.scheduler_.Log(std::move(text)); }

ConsoleRun::ConsoleRun(RunSettings settings, ClientSettings client, ConsoleReporter& reporter, UpdateLog& log,
                       const std::atomic<bool>& interrupted)
    : client_(std::move(client)),
      reporter_(reporter),
      log_(log),
      interrupted_(interrupted),
      startClient_([](const std::string& program, const std::string& directory, StartFailure* failure) {
        return Process::StartDetached(program, {"update=finish"}, directory, failure);
      }),
      scheduler_(
          *this, [this](std::function<void()> work) { queue_.Post(std::move(work)); }, std::move(settings)) {
  // Starts go through StartTask so that running_ knows the task and its reports pass through
  // reports_.
  scheduler_.SetStartFunction([this](DownloadTask* task) { StartTask(task); });
}

RunOutcome ConsoleRun::Run() {
  // Returns before BeginManifest, so neither the scheduler nor the client is started.
  if (scheduler_.settings().manifestUrls.empty()) {
    outcome_.noAddresses = true;
    return outcome_;
  }
  if (clientDirectory_.empty()) clientDirectory_ = CurrentDirectory();

  using SteadyClock = std::chrono::steady_clock;
  scheduler_.BeginManifest();
  const auto manifestDeadline = SteadyClock::now() + manifestLimit_;
  bool guardFired = false;
  while (!done_) {
    if (interrupted_.load() && !interrupting_) BeginInterrupt();
    // The deadline passes in a long run even when the manifest arrived in time; the scheduler is
    // told regardless, and guardFired keeps that to one call.
    if (!guardFired && SteadyClock::now() >= manifestDeadline) {
      guardFired = true;
      scheduler_.ManifestTimedOut(manifestLimit_);
    }
    // BeginInterrupt may just have ended the run, in which case there is nothing left to wait for.
    if (done_) break;
    queue_.RunOne(kLoopWait);
    reporter_.Refresh(SteadyClock::now());
  }
  // Lines already posted (the last log lines, the last rows) still show; the
  // scheduler ignores reports once it has ended.
  queue_.RunPending();
  // Draws rows that the redraw interval was still holding back.
  reporter_.Flush();
  return outcome_;
}

void ConsoleRun::StartTask(DownloadTask* task) {
  // Entered before Start, because a task may report at once and RowChanged and ApplyTaskEnded
  // ignore tasks that are not in the set. The sink is likewise set first, so no report is lost.
  running_.insert(task);
  task->SetSink(&reports_);
  task->Start();
}

void ConsoleRun::ApplyTaskEnded(DownloadTask* task, DownloadState code) {
  // A second end for the same task stops here, so its row is closed once.
  if (running_.erase(task) == 0) return;
  reporter_.RowEnded(task, FiguresOf(*task), code == DownloadState::Completed);
  // The size test also keeps the division below from dividing by zero.
  if (code == DownloadState::Completed && task->deltaFileBytes() > 0) {
    const double file = static_cast<double>(task->deltaFileBytes());
    const double fetched = static_cast<double>(task->deltaFetchedBytes());
    char saved[32];
    // With a file of 200 bytes and 50 fetched, this is 100 * (1 - 0.25), shown as "75.0%".
    std::snprintf(saved, sizeof saved, "%.1f%%", 100.0 * (1.0 - fetched / file));
    reporter_.Note(Text(
        client_.language, TextId::DeltaSaved,
        {task->name(), FormatMegabytes(task->deltaFetchedBytes()), FormatMegabytes(task->deltaFileBytes()), saved}));
  }
}

void ConsoleRun::ListShown() {
  const std::size_t count = scheduler_.pendingTasks().size();
  reporter_.Note(
      Text(client_.language, count == 1 ? TextId::FileToUpdate : TextId::FilesToUpdate, {std::to_string(count)}));
}

void ConsoleRun::ListChanged() {}

// Each report as it was made: a state the task has passed already still gets
// its line.
void ConsoleRun::RowChanged(DownloadTask* task, const TaskReport& report) {
  // A report handled after the task's end is dropped; passed on, it would put the finished row
  // back among the live lines for good.
  if (running_.count(task) != 0) reporter_.RowChanged(task, FiguresOf(task->name(), report));
}

void ConsoleRun::WriteLog(const Message& text) {
  // The log is written on the calling thread, while the reporter is reached through the queue. The
  // text is made before posting, so the queued work holds its own string and not a reference to
  // the message.
  log_.Log(text.In(kDefaultLanguage));
  queue_.Post([this, shown = text.In(client_.language)] { reporter_.Error(shown); });
}

void ConsoleRun::CheckProgressed(const CheckFigures& figures) { reporter_.CheckProgress(figures); }

void ConsoleRun::BeginInterrupt() {
  interrupting_ = true;
  reporter_.Note(Text(client_.language, TextId::Interrupted));
  if (scheduler_.runningCount() == 0) {
    // Nothing runs yet (the manifest may still be on its way): end now.
    scheduler_.EndWithoutHandOff();
    outcome_.interrupted = true;
    done_ = true;
    return;
  }
  // No waiting task may start once the running ones end; when the last one
  // has ended the scheduler calls HandOff, which then only ends the run.
  for (DownloadTask* task : scheduler_.pendingTasks()) {
    if (task->progress().state() == DownloadState::Waiting) task->progress().Store(DownloadState::Cancelled);
  }
  // running_ shrinks in ApplyTaskEnded, which TaskFinished posts instead of calling, so a task
  // that ends during this loop does not disturb the walk.
  for (DownloadTask* task : running_) scheduler_.CancelTask(task);
}

void ConsoleRun::HandOff() {
  done_ = true;
  // An interrupted run leaves before the client is started and before failed files are counted or
  // reported.
  if (interrupting_) {
    outcome_.interrupted = true;
    return;
  }
  outcome_.manifestReceived = !scheduler_.waitingForManifest();
  // Tasks still in the list at the hand-off count as failed.
  outcome_.failedFiles = scheduler_.pendingTasks().size();
  if (const auto& shortage = scheduler_.spaceShortage()) {
    outcome_.notEnoughSpace = true;
    reporter_.Error(SpaceShortageMessage(shortage->neededBytes, shortage->availableBytes).In(client_.language));
  }
  // One message at most comes from this chain: a missing manifest hides the count of failed files,
  // and "every file current" needs a received manifest, an empty list, no completed download and
  // no space shortage.
  if (!outcome_.manifestReceived) {
    reporter_.Error(Text(client_.language, TextId::NoManifest));
  } else if (outcome_.failedFiles > 0) {
    reporter_.Error(Text(client_.language, outcome_.failedFiles == 1 ? TextId::FileNotUpdated : TextId::FilesNotUpdated,
                         {std::to_string(outcome_.failedFiles)}));
  } else if (scheduler_.completedCount() == 0 && !outcome_.notEnoughSpace) {
    reporter_.Note(Text(client_.language, TextId::EveryFileCurrent));
  }
  // Reached after failures too: files that were not updated do not keep the client from starting.
  HandOverToClient();
}

void ConsoleRun::HandOverToClient() {
  reporter_.Note(Text(client_.language, TextId::StartingClient));
  const std::string program = clientDirectory_ + "/" + client_.execute;
  const Result<FileSystem::PathKind> kind = FileSystem::KindOf(program);
  // An empty name is tested by itself, since the path would then be just the directory. A lookup
  // that fails is not treated as missing; it goes on below and is reported as a failed start.
  if (client_.execute.empty() || (kind && *kind != FileSystem::PathKind::Other)) {
    outcome_.clientMissing = true;
    const Message message = ClientMissingText(client_.execute);
    log_.Log(message.In(kDefaultLanguage));
    reporter_.Error(message.In(client_.language));
    if (!client_.error.empty()) reporter_.Error(client_.error);
    return;
  }
  // Keeps this value when the lookup failed, as the starter is then not called.
  StartFailure failure = StartFailure::Other;
  // A program that cannot even be looked at fails as a start does.
  const Status started = kind ? startClient_(program, clientDirectory_, &failure) : kind.status();
  outcome_.clientStarted = started.ok();
  if (!started) {
    outcome_.clientStartFailed = true;
    const std::string error = ClientStartDetail(started.error());
    const Message message = ClientStartFailureText(client_.execute, failure, error);
    // The log gets message and reason on one line; the console gets them as separate lines,
    // followed by the client's own error text if there is one.
    log_.Log(message.In(kDefaultLanguage) + " (" + error + ")");
    reporter_.Error(message.In(client_.language));
    reporter_.Error(error);
    if (!client_.error.empty()) reporter_.Error(client_.error);
  }
}

ExitStatus RunConsole(const RunSettings& settings, const ClientSettings& client) {
  // Settled before the log and the reporter exist, so nothing is printed.
  if (settings.manifestUrls.empty()) return ExitStatusFor(RunOutcome{.noAddresses = true});
  // Live lines redrawn in place need a terminal that takes cursor movement.
  const bool terminal = Terminal::StandardOutputIsTerminal() && Terminal::StandardOutputTakesEscapes();
  ConsoleReporter reporter(std::cout, std::cerr, terminal, terminal ? Terminal::StandardOutputColumns() : 0,
                           client.language);
  // Declared before the run, like the reporter, because the run borrows both and must be destroyed
  // first.
  UpdateLog log;
  ConsoleRun run(settings, client, reporter, log, Terminal::InstallInterruptFlag());
  return ExitStatusFor(run.Run());
}

}  // namespace updater
