// One file to fetch and install: download with resume, verification, install.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "engine/fetch/DownloadOrder.h"
#include "engine/fetch/DownloadSink.h"
#include "engine/fetch/FetchRequest.h"
#include "engine/task/DownloadState.h"
#include "engine/task/TaskProgress.h"
#include "engine/task/UpdateTask.h"
#include "net/HttpTransfer.h"
#include "net/TransferLimits.h"

namespace updater {

class Clock;
class TransferService;

// Threads: the order is given at construction and never changes. Once
// started, the task's thread reports its state and figures through its
// progress (engine/task/TaskProgress.h), which the front end's thread reads;
// the front end asks for a cancel, and stores a state only while the task is
// not running (back to Waiting for a retry). The download, the delta update
// and the installer are given the progress, not the task.
//
// Ownership: the front end owns the task. The destructor asks a running task
// to cancel and waits for its thread, so a task always outlives its thread.
//
// On disk (engine/files/PartialDownload.h): the partial download file is
// localPath + ".dcw", the body received so far from its first byte, named by
// its record localPath + ".dcw.md5" (written before the first byte), appended
// as it arrives (gathered into writes of up to 1 MiB, none waiting longer
// than about a second, also while nothing arrives, so a kill loses at most
// about a second of transfer; whatever has arrived is in the file when an
// attempt ends, however it ends). A partial download file of an earlier
// version (its 32-byte header, then the body) is continued as it is. The
// files are never opened through a symbolic link.
//
// The body is bounded: more bytes than announced (Content-Length, the
// Content-Range of a 206) end the attempt as failed and drop the partial
// download file. Above that, the order's `maxBodyBytes` binds every answer: a
// Content-Length or a range ending beyond it fails the address at once (the
// next one is tried), and a body without a length is cut off there (its line
// says that nothing was declared); below it such a body is judged by its
// digest alone. A signed release binds it to the listed size (`sizeSigned`);
// an unsigned one to the listed size and what the space check left the run. A 206 is
// appended only when its Content-Range starts where the held part ends;
// otherwise the attempt fails and the held part is kept. It outlives runs: a later
// attempt asks for the rest with "RANGE: bytes=<held>-". A completed body is
// checked against md5 (when md5 is a digest) and sha256 (when given), then
// the partial download file is installed as it is (Installer: one sync, the
// rename, the directory's sync) and its record removed: the body's bytes are
// written once. A local failure of the partial download file, its record or
// an earlier version's header removal is logged as the failed download of
// the address, with the file, the operation and the system's words as its
// cause (FetchFailureText); a failed transfer with the transfer's cause.
//
// The digest is computed on a second thread from the write buffers once
// their bytes are in the file (a continued download's held part is read
// back first, once); receiving waits for it only while it is a buffer
// behind on bytes in memory (double buffering: memory as with a read-back),
// and for about 20 ms at most (BodyDigest). The header of an earlier
// version's file is removed by copying the body into a new file beside it
// (HeaderlessCopy, engine/files/PartialDownload.h) while the digest is being
// finished.
// Memory use does not depend on the file's size.
//
// Cancel is seen after each received chunk and also while a transfer waits
// (connecting, stalled): the run ends in Cancelled, nothing logged, the
// partial download file kept. Once the body is complete a cancel no longer
// stops the run.
class DownloadTask final : public UpdateTask, private TaskProgress::Listener {
 public:
  // The size starts as the order's listed size.
  explicit DownloadTask(DownloadOrder order = {});
  ~DownloadTask();

  // Stores a non-null sink and returns true; a null sink is ignored (false).
  bool SetSink(DownloadSink* sink);

  // On the front end's thread: state := Preparing, TaskChanged, then a worker
  // thread runs Run and reports TaskFinished. A thread left over from an
  // earlier run (which has already reported) is joined first. If no thread
  // can be created the task ends in Error and reports TaskFinished(Failed)
  // from here.
  void Start();

  // Asks a running transfer to stop at its next chunk; never undone. Any thread.
  void Cancel();
  bool cancelRequested() const { return cancel_.load(); }

  // The whole job: directory, the shared source when the order names one
  // (its copy of the file is copied beside the target as
  // <target>.dcw.body-XXXXXX, checked against md5 and sha256 unless packed,
  // whose check follows the expansion, and installed; a copy that does not
  // match is logged as a failed check and the task goes on), a delta update,
  // attempts over the order's urls in order (empty ones passed over) until
  // one completes, verification, install (Installer); finally the shared
  // source is told the bytes fetched from the task's own addresses after it
  // (SharedSource::Done). Succeeded when the file is in place, Failed
  // otherwise. Worker thread.
  TaskOutcome Run() override;

  // Joins a worker thread that has finished or is about to (after
  // TaskFinished). Front end's thread.
  void Join();

  // Test seams: the clock used for progress timing (the progress's), the one
  // that times the write-out of gathered bytes (both default to the system
  // clock), and the transfer limits.
  void SetClock(Clock* clock);
  void SetFlushClock(Clock* clock);
  void SetTransferLimits(const TransferLimits& limits);
  // The run's transfer service (borrowed; default: TransferService::Default()).
  void SetTransferService(TransferService* service);
  TransferService* transferService() const { return route_.service; }

  const DownloadOrder& order() const { return order_; }
  const std::string& name() const { return order_.name; }
  const std::string& localPath() const { return order_.localPath; }

  // State and transfer figures, read by the front end while the task runs;
  // written by the front end only while it does not run (TaskProgress::Store),
  // and by tests standing in for a running task.
  const TaskProgress& progress() const { return progress_; }
  TaskProgress& progress() { return progress_; }

  // Set by a delta update that assembled the file (DeltaDownload), on the
  // worker thread before TaskFinished; read by the front end after it: the new
  // file's length and the bytes fetched for it, index included. 0 otherwise.
  std::uint64_t deltaFileBytes() const { return deltaFileBytes_; }
  std::uint64_t deltaFetchedBytes() const { return deltaFetchedBytes_; }
  // The status of the last answer of the last attempt (0: none), once Run has returned.
  long httpStatus() const { return httpStatus_; }

 private:
  class BodyReceiver;
  enum class AttemptEnd { Completed, Failed, Cancelled };
  // Why an attempt failed: its log line, and whether the partial download
  // file is dropped (nothing of it can be trusted).
  struct AttemptFailure {
    Message line;
    bool dropPartial = false;
  };

  // The file from the order's shared source (the swarm), copied out of the
  // source's own copy, checked and installed; nullopt when the task is to
  // go on as without one.
  std::optional<TaskOutcome> TryShared();
  // Run's steps; Run then tells the shared source (SharedSource::Done).
  TaskOutcome Fetch();
  // A delta update, when the order allows one; nullopt when the whole file
  // is to be fetched.
  std::optional<TaskOutcome> TryDelta();
  AttemptEnd Attempt(const std::string& url, const std::string& partialPath);
  // The failure of an answer received by `receiver` (which `result` ended),
  // nullopt when its body arrived whole.
  std::optional<AttemptFailure> AnswerFailure(const std::string& url, const BodyReceiver& receiver,
                                              const HttpResult& result, std::uint64_t heldBytes) const;
  // Verifies the received body (and removes the header of a header-first
  // file); nullopt when it is ready to install.
  std::optional<AttemptFailure> FinishBody(const std::string& url, const std::string& partialPath,
                                           BodyReceiver& receiver, bool verify);
  void SetState(DownloadState state);  // stores, then TaskChanged
  void Log(Message text);
  // TaskProgress::Listener: the progress's reports go to the sink.
  void Reported(const TaskReport& report) override;
  void Logged(Message text) override;

  const DownloadOrder order_;
  TaskProgress progress_;
  std::atomic<bool> cancel_{false};
  std::uint64_t deltaFileBytes_ = 0;
  std::uint64_t deltaFetchedBytes_ = 0;
  long httpStatus_ = 0;  // worker thread
  // progress_.counted() when the shared source answered (worker thread).
  std::uint64_t sharedCounted_ = 0;

  DownloadSink* sink_ = nullptr;
  Clock* flushClock_;
  FetchRoute route_;
  std::thread thread_;
};

}  // namespace updater
