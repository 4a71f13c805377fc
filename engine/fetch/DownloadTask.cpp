#include "engine/fetch/DownloadTask.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "engine/digest/ContentDigests.h"
#include "engine/files/PartialDownload.h"
#include "engine/fetch/DeltaDownload.h"
#include "engine/install/Installer.h"
#include "engine/digest/Md5Digest.h"
#include "engine/text/MessageFormat.h"
#include "engine/text/RefusalText.h"
#include "engine/text/DiskFullNote.h"
#include "net/HttpAddress.h"
#include "net/HttpTransfer.h"
#include "net/TransferService.h"
#include "os/Clock.h"
#include "os/FileSystem.h"

namespace updater {

namespace {

// curl hands the body over in pieces of a few KiB (TLS records) to some
// hundred KiB; small ones are gathered into writes of kWriteBytes, large ones
// (from kDirectWriteBytes) go to the file as they are when nothing is
// gathered. The digest reads the file back in pieces of kWriteBytes.
constexpr std::size_t kWriteBytes = 1u << 20;
constexpr std::size_t kDirectWriteBytes = 128u << 10;
// Gathered bytes wait at most this long before they are written: a kill loses
// about a second of transfer at most. The stop check, asked every 50 ms, also
// writes them while nothing arrives.
constexpr std::uint32_t kFlushInterval = 900;  // ms

// Computes the digests (MD5, and SHA-256 when asked) of the body of the partial download file on a
// thread of its own, reading the file back behind its writer: digesting is
// slower than receiving on a fast link, and this way it never holds the
// receiving up, while memory stays one read buffer (the data waits in the
// page cache). A continued download's held part is digested first, while the
// rest is being asked for.
//
// All calls come from the writer's thread. The file must stay open
// until Finish or Stop returns (the destructor stops). When no thread can be
// made, Finish digests on the calling thread.
class BodyHasher {
 public:
  // Digests `fd` from `offset` on; the file holds bytes up to `end` already.
  BodyHasher(const File& file, std::uint64_t offset, std::uint64_t end, bool withSha256)
      : file_(file), position_(offset), digests_(withSha256), end_(end) {
    try {
      thread_ = std::thread([this] { Work(); });
    } catch (const std::system_error&) {
      // Finish does the work.
    }
  }
  ~BodyHasher() { Stop(); }
  BodyHasher(const BodyHasher&) = delete;
  BodyHasher& operator=(const BodyHasher&) = delete;

  // The file now holds bytes up to `end`.
  void Extend(std::uint64_t end) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      end_ = end;
    }
    changed_.notify_one();
  }

  // No more bytes will come: waits for the digest of all of them. Empty when
  // reading the file back failed. Call once.
  std::optional<DigestTexts> Finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      complete_ = true;
    }
    changed_.notify_one();
    if (thread_.joinable()) {
      thread_.join();
    } else {
      DigestUpTo(end_);
    }
    if (failed_ || position_ != end_) return std::nullopt;
    return digests_.Finish();
  }

  // Abandons the work and waits for the thread.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Work() {
    for (;;) {
      std::uint64_t end = 0;
      bool complete = false;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return stop_ || complete_ || end_ > position_; });
        if (stop_) return;
        end = end_;
        complete = complete_;
      }
      if (!DigestUpTo(end) || complete) return;
    }
  }

  // Digests [position_, end); false on a failed read or when stopped.
  bool DigestUpTo(std::uint64_t end) {
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kWriteBytes);
    while (position_ < end) {
      if (StopRequested()) return false;
      const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(end - position_, kWriteBytes));
      if (!file_.ReadExactlyAt(position_, buffer_.get(), piece)) {
        failed_ = true;
        return false;
      }
      digests_.Update(buffer_.get(), piece);
      position_ += piece;
    }
    return true;
  }

  bool StopRequested() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stop_;
  }

  const File& file_;
  // The working thread's (the caller's once it has been joined).
  std::uint64_t position_;
  ContentDigests digests_;
  std::unique_ptr<char[]> buffer_;
  bool failed_ = false;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t end_;      // guarded by mutex_ while the thread runs
  bool complete_ = false;  // guarded by mutex_
  bool stop_ = false;      // guarded by mutex_
  std::thread thread_;
};

}  // namespace

// Receives one answer into the partial download file: creates or continues
// it, gathers the pieces into large writes (written out within a second),
// has the digest computed behind the writes, bounds the body by what was
// announced, counts, reports progress, watches the cancel flag.
class DownloadTask::BodyReceiver final : public HttpBodyHandler {
 public:
  enum class Trouble {
    None, UnexpectedStatus, WrongRange, TooLong, BeyondBound, FileUnavailable, FileFailed, Cancelled
  };

  // `held`: the body bytes the partial download file holds when the request
  // asked for the rest of them with a range; nullopt when it asked for all.
  BodyReceiver(DownloadTask& task, const std::string& partialPath, std::optional<std::uint64_t> held, bool verify)
      : task_(task), partialPath_(partialPath), held_(held), verify_(verify) {}

  bool OnHead(const HttpHead& head) override {
    status_ = head.status;
    if (head.status == 200) return BeginWhole(head.contentLength);
    if (head.status == 206 && held_) {
      // Appended only where the held part ends, and never past what the
      // range itself announces.
      if (!head.contentRange || head.contentRange->first != *held_ ||
          (head.contentLength && *head.contentLength != head.contentRange->length())) {
        trouble_ = Trouble::WrongRange;
        return false;
      }
      if (Beyond(*held_ + head.contentRange->length())) return false;
      return BeginContinued(head.contentRange->length());
    }
    trouble_ = Trouble::UnexpectedStatus;
    return false;
  }

  bool OnBody(const char* data, std::size_t size) override {
    if (task_.cancel.load() == 1) {
      trouble_ = Trouble::Cancelled;
      return false;
    }
    if (limit_ && size > *limit_ - received_) {
      trouble_ = Trouble::TooLong;
      return false;
    }
    received_ += size;
    if (!Append(data, size) || !FlushIfDue()) {
      trouble_ = Trouble::FileFailed;
      return false;
    }
    task_.progress.Count(size);
    return true;
  }

  // Writes what has been gathered, so that the file holds every byte
  // received. A failure is recorded as FileFailed unless the transfer had
  // ended for another reason already.
  void Flush() {
    if (pendingSize_ == 0) return;
    const bool written = WriteOut(pending_.get(), pendingSize_);
    pendingSize_ = 0;
    if (!written && trouble_ == Trouble::None) trouble_ = Trouble::FileFailed;
  }

  // Writes the gathered bytes once the oldest of them has waited
  // kFlushInterval. False when that write failed.
  bool FlushIfDue() {
    if (pendingSize_ == 0 || task_.flushClock_->TickCount() - pendingSince_ < kFlushInterval) return true;
    Flush();
    return trouble_ != Trouble::FileFailed;
  }

  // After the whole body was written: its digest. Empty when reading the
  // file back failed.
  std::optional<DigestTexts> FinishDigest() { return hasher_ ? hasher_->Finish() : std::nullopt; }

  long status() const { return status_; }
  Trouble trouble() const { return trouble_; }
  std::uint64_t limit() const { return limit_.value_or(0); }
  std::uint64_t announced() const { return announced_; }
  const File& file() const { return file_; }
  void CloseFile() {
    hasher_.reset();  // reads the file: stopped before it is closed
    file_.Close();
  }

 private:
  // Records BeyondBound when an answer announcing `announced` body bytes
  // would pass the task's bound.
  bool Beyond(std::uint64_t announced) {
    if (!task_.maxBodyBytes || announced <= *task_.maxBodyBytes) return false;
    trouble_ = Trouble::BeyondBound;
    announced_ = announced;
    return true;
  }

  bool BeginWhole(std::optional<std::uint64_t> contentLength) {
    if (contentLength && Beyond(*contentLength)) return false;
    if (contentLength && *contentLength != task_.progress.size()) {
      task_.progress.SetSize(*contentLength);
      task_.SetState(DownloadState::StartingDownload);
    }
    // Without a length, the listed size bounds the body (0: not listed).
    limit_ = contentLength;
    if (!limit_ && task_.progress.size() != 0) limit_ = task_.progress.size();
    if (!limit_ || (task_.maxBodyBytes && *limit_ > *task_.maxBodyBytes)) limit_ = task_.maxBodyBytes;
    file_ = OpenPartialFile(partialPath_, true);
    if (!file_.IsOpen()) {
      trouble_ = Trouble::FileUnavailable;
      return false;
    }
    // A new, empty file is not truncated: ext4 would then write the whole
    // file out when it is closed, though it is replaced by its body soon.
    const std::string header = PartialHeaderFor(task_.md5);
    const std::optional<std::uint64_t> size = file_.Size();
    if (!size || (*size != 0 && !file_.Truncate(0)) || !file_.Write(header.data(), header.size())) {
      trouble_ = Trouble::FileFailed;
      return false;
    }
    fileEnd_ = kPartialHeaderBytes;
    task_.progress.SetBytesDone(0);
    BeginLoop();
    return true;
  }

  bool BeginContinued(std::uint64_t rangeLength) {
    file_ = OpenPartialFile(partialPath_, false);
    if (!file_.IsOpen()) {
      trouble_ = Trouble::FileUnavailable;
      return false;
    }
    const std::optional<std::uint64_t> size = file_.Size();
    // The file must still hold what the range was asked after.
    if (!size || *size != kPartialHeaderBytes + *held_ || !file_.SeekToEnd()) {
      trouble_ = Trouble::FileFailed;
      return false;
    }
    fileEnd_ = *size;
    const std::uint64_t held = fileEnd_ - kPartialHeaderBytes;
    limit_ = rangeLength;
    task_.progress.SetBytesDone(held);
    // The window shows the whole file's size: what is held plus what is coming.
    if (held + rangeLength != task_.progress.size()) {
      task_.progress.SetSize(held + rangeLength);
      task_.SetState(DownloadState::StartingDownload);
    }
    BeginLoop();
    return true;
  }

  // The part held already goes into the digest first (from now on, on the
  // hasher's thread); the rest follows as it is written.
  void BeginLoop() {
    pending_ = std::make_unique_for_overwrite<char[]>(kWriteBytes);
    if (verify_) hasher_ = std::make_unique<BodyHasher>(file_, kPartialHeaderBytes, fileEnd_, !task_.sha256.empty());
    task_.progress.BeginCounting();
    task_.SetState(DownloadState::Downloading);
  }

  bool Append(const char* data, std::size_t size) {
    if (pendingSize_ == 0 && size >= kDirectWriteBytes) return WriteOut(data, size);
    while (size > 0) {
      if (pendingSize_ == 0) pendingSince_ = task_.flushClock_->TickCount();
      const std::size_t piece = std::min(size, kWriteBytes - pendingSize_);
      std::memcpy(pending_.get() + pendingSize_, data, piece);
      pendingSize_ += piece;
      data += piece;
      size -= piece;
      if (pendingSize_ == kWriteBytes) {
        const bool written = WriteOut(pending_.get(), pendingSize_);
        pendingSize_ = 0;
        if (!written) return false;
      }
    }
    return true;
  }

  bool WriteOut(const char* data, std::size_t size) {
    if (!file_.Write(data, size)) return false;
    fileEnd_ += size;
    if (hasher_) hasher_->Extend(fileEnd_);
    return true;
  }

  DownloadTask& task_;
  const std::string& partialPath_;
  const std::optional<std::uint64_t> held_;
  const bool verify_;
  long status_ = 0;
  Trouble trouble_ = Trouble::None;
  File file_;
  std::uint64_t fileEnd_ = 0;  // the file's length as written so far
  std::optional<std::uint64_t> limit_;  // body bytes this answer may bring
  std::uint64_t announced_ = 0;         // for BeyondBound: the length the answer announced
  std::uint64_t received_ = 0;
  std::unique_ptr<char[]> pending_;
  std::size_t pendingSize_ = 0;
  std::uint32_t pendingSince_ = 0;  // tick of the oldest gathered byte
  std::unique_ptr<BodyHasher> hasher_;  // declared after file_: gone before the file is closed
};

DownloadTask::DownloadTask() : flushClock_(&Clock::System()) { progress.SetListener(this); }

DownloadTask::~DownloadTask() {
  cancel = 1;
  Join();
}

bool DownloadTask::SetSink(DownloadSink* newSink) {
  if (newSink == nullptr) return false;
  sink_ = newSink;
  return true;
}

void DownloadTask::Start() {
  Join();
  SetState(DownloadState::Preparing);
  try {
    thread_ = std::thread([this] {
      const std::int32_t result = Run();
      if (sink_) sink_->TaskFinished(this, result == 1 ? DownloadState::Completed : DownloadState::Failed);
    });
  } catch (const std::system_error&) {
    SetState(DownloadState::Error);
    if (sink_) sink_->TaskFinished(this, DownloadState::Failed);
  }
}

void DownloadTask::Cancel() { cancel = 1; }

void DownloadTask::Join() {
  if (thread_.joinable()) thread_.join();
}

void DownloadTask::SetClock(Clock* clock) { progress.SetClock(clock); }

void DownloadTask::SetFlushClock(Clock* clock) { flushClock_ = clock != nullptr ? clock : &Clock::System(); }

void DownloadTask::SetTransferLimits(const TransferLimits& limits) { limits_ = limits; }

void DownloadTask::SetTransferService(TransferService* service) { service_ = service; }

void DownloadTask::SetState(DownloadState newState) { progress.SetState(newState); }

void DownloadTask::Log(Message text) { progress.Log(std::move(text)); }

InstallRequest DownloadTask::ToInstall() const {
  return InstallRequest{localPath, md5, sha256, unzip, registerServer, execute, mode, runParameters};
}

void DownloadTask::Reported(const TaskReport& report) {
  if (sink_) sink_->TaskChanged(this, report);
}

void DownloadTask::Logged(Message text) {
  if (sink_) sink_->Log(std::move(text));
}

std::int32_t DownloadTask::Run() {
  const std::size_t slash = localPath.rfind('/');
  const std::string directory = slash == std::string::npos ? std::string() : localPath.substr(0, slash + 1);
  const std::string partialPath = localPath + ".dcw";

  if (!FileSystem::EnsureDirectoryPath(directory)) {
    SetState(DownloadState::Error);
    Log(Message(TextId::CreateFolderFailed, {directory}));
    return 0;
  }

  // A delta update first, when the entry has block indexes and a local copy
  // exists; any failure of it falls through to the whole file.
  // A packed entry's size and bound are the packed body's; its delta builds
  // the plain file, bound by its md5 and the free space only.
  const DeltaRequest deltaRequest{deltas,   localPath, md5, sha256, limits_, service_, unzip ? 0 : progress.size(),
                                  unzip ? std::nullopt : maxBodyBytes};
  DeltaDownload delta(deltaRequest, progress, cancel);
  switch (delta.Run()) {
    case DeltaDownload::End::Cancelled:
      SetState(DownloadState::Cancelled);
      return 0;
    case DeltaDownload::End::Assembled:
      deltaFileBytes = delta.fileBytes();
      deltaFetchedBytes = delta.fetchedBytes();
      return Installer(ToInstall(), progress).InstallAs(delta.assembledPath(), delta.rangesUrl(), true, /*packed=*/false);
    case DeltaDownload::End::NotTried:
    case DeltaDownload::End::FellBack:
      break;
  }

  for (const std::string& url : urls) {
    if (url.empty()) continue;
    const AttemptEnd end = Attempt(url, partialPath);
    if (end == AttemptEnd::Cancelled) return 0;
    if (end != AttemptEnd::Completed) continue;
    // A packed body that does not expand into the listed file failed its
    // address like a broken transfer: the next address is tried.
    bool downloadRejected = false;
    const bool digestChecked = IsDigestText(md5) || !sha256.empty();
    const std::int32_t installed =
        Installer(ToInstall(), progress).Install(partialPath, url, digestChecked, &downloadRejected);
    if (downloadRejected) continue;
    // A delta left from an earlier run describes a file that is now replaced.
    if (installed == 1) DeltaDownload::Forget(localPath);
    return installed;
  }
  SetState(DownloadState::Error);
  return 0;
}

DownloadTask::AttemptEnd DownloadTask::Attempt(const std::string& url, const std::string& partialPath) {
  SetState(DownloadState::SendingRequest);
  HttpAddress address;
  if (!HttpAddress::Parse(url, &address)) {
    SetState(DownloadState::Error);
    Log(Message(TextId::AddressInvalid, {url}));
    return AttemptEnd::Failed;
  }
  if (address.scheme == HttpScheme::Other) {
    SetState(DownloadState::Error);
    Log(Message(TextId::AddressServiceInvalid, {url}));
    return AttemptEnd::Failed;
  }

  // A packed download is checked once it is expanded: the digest names the
  // installed file, not the packed bytes.
  const bool verify = (IsDigestText(md5) || !sha256.empty()) && !unzip;
  bool mayResume = true;
  for (;;) {
    HttpTransfer transfer(url);
    transfer.AddHeaderIfNew(
        "Accept: text/html,application/xhtml+xml,application/x-zip-compressed,application/xml;q=0.9,*/*;q=0.8");
    transfer.AddHeaderIfNew("Accept-Language: zh-cn");
    transfer.AddHeaderIfNew("Host: " + address.host);
    transfer.AddHeaderIfNew("Connection: Keep-Alive");
    transfer.AddHeaderIfNew(
        "User-Agent: Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1; Trident/4.0; SLCC2; .NET CLR 2.0.50727; "
        ".NET CLR 3.5.30729; .NET CLR 3.0.30729; .NET4.0C; .NET4.0E)");
    const std::optional<std::uint64_t> held = mayResume ? HeldPartialBody(partialPath, md5) : std::nullopt;
    if (held) {
      progress.SetBytesDone(*held);
      transfer.AddHeaderIfNew("RANGE: bytes=" + std::to_string(*held) + "-");
    }
    transfer.SetLimits(limits_);
    transfer.SetService(service_);
    BodyReceiver receiver(*this, partialPath, held, verify);
    // Asked every 50 ms: gathered bytes are written out even while nothing
    // arrives.
    transfer.SetStopCheck([this, &receiver] { return !receiver.FlushIfDue() || cancel.load() == 1; });

    const HttpResult result = transfer.Perform(receiver);
    receiver.Flush();
    httpStatus = receiver.status() != 0 ? receiver.status() : result.status;

    switch (receiver.trouble()) {
      case BodyReceiver::Trouble::Cancelled:
        receiver.CloseFile();
        SetState(DownloadState::Cancelled);
        return AttemptEnd::Cancelled;
      case BodyReceiver::Trouble::UnexpectedStatus:
        if (httpStatus == 416 && held && mayResume) {
          // The server refuses the range (the file changed, or all of it is
          // held already): start over once with the whole file.
          FileSystem::RemoveFile(partialPath);
          mayResume = false;
          SetState(DownloadState::SendingRequest);
          continue;
        }
        SetState(DownloadState::Error);
        Log(Message(TextId::DownloadFailedStatus, {url, std::to_string(static_cast<int>(httpStatus))}));
        return AttemptEnd::Failed;
      case BodyReceiver::Trouble::WrongRange:
        // What is held stays: it came from an earlier, good answer.
        receiver.CloseFile();
        SetState(DownloadState::Error);
        Log(Message(TextId::RangeDoesNotContinue, {url, std::to_string(held.value_or(0))}));
        return AttemptEnd::Failed;
      case BodyReceiver::Trouble::TooLong:
        // The server sends more than it announced: nothing it sent is trusted.
        receiver.CloseFile();
        FileSystem::RemoveFile(partialPath);
        SetState(DownloadState::Error);
        Log(Message(TextId::BodyTooLong, {url, std::to_string(receiver.limit())}));
        return AttemptEnd::Failed;
      case BodyReceiver::Trouble::BeyondBound:
        // Nothing of it was written; what an earlier answer left is kept.
        receiver.CloseFile();
        SetState(DownloadState::Error);
        Log(sizeSigned ? BeyondListedSizeText(url, "Content-Length", receiver.announced(), *maxBodyBytes)
                       : BeyondAllowedSpaceText(url, receiver.announced(), *maxBodyBytes));
        return AttemptEnd::Failed;
      case BodyReceiver::Trouble::FileUnavailable:
        SetState(DownloadState::Error);
        Log(OwnFileNotRegularText(partialPath));
        return AttemptEnd::Failed;
      case BodyReceiver::Trouble::FileFailed:
        receiver.CloseFile();
        SetState(DownloadState::Error);
        Log(WithDiskFullNote(Message(TextId::DownloadFailed, {url}), partialPath));
        return AttemptEnd::Failed;
      case BodyReceiver::Trouble::None:
        break;
    }
    if (result.outcome == HttpOutcome::Stopped && cancel.load() == 1) {
      receiver.CloseFile();
      SetState(DownloadState::Cancelled);
      return AttemptEnd::Cancelled;
    }
    if (result.outcome != HttpOutcome::Completed) {
      receiver.CloseFile();
      SetState(DownloadState::Error);
      Log(result.failure == TransferFailure::CertificateRefused ? CertificateRefusedMessage(url, result.reason)
          : result.failure == TransferFailure::DowngradeRefused ? DowngradeRefusedText(url, result.reason)
          : result.failure == TransferFailure::TooSlow          ? TooSlowText(url, result.reason)
                                    : Message(TextId::DownloadFailed, {url}));
      return AttemptEnd::Failed;
    }

    // The header is removed (copied away) while the digest is being finished
    // on its thread; the copy is dropped unless the digest matches.
    HeaderlessCopy body(partialPath);
    const bool copied = body.Make(receiver.file()).ok();
    if (verify) {
      const std::optional<DigestTexts> digest = receiver.FinishDigest();
      if (digest && !DigestsMatch(*digest, md5, sha256)) {
        body.Discard();
        receiver.CloseFile();
        FileSystem::RemoveFile(partialPath);
        SetState(DownloadState::Error);
        Log(Message(TextId::VerifyFailed, {url}));
        return AttemptEnd::Failed;
      }
      if (!digest) {
        body.Discard();
        receiver.CloseFile();
        SetState(DownloadState::Error);
        Log(Message(TextId::DownloadFailed, {url}));
        return AttemptEnd::Failed;
      }
    }
    const bool removed = copied && body.Commit();
    receiver.CloseFile();
    if (!removed) {
      SetState(DownloadState::Error);
      Log(WithDiskFullNote(Message(TextId::DownloadFailed, {url}), partialPath));
      return AttemptEnd::Failed;
    }
    SetState(DownloadState::DownloadEnded);
    return AttemptEnd::Completed;
  }
}

}  // namespace updater
