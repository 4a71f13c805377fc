#include "engine/fetch/DownloadTask.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "engine/digest/ContentDigests.h"
#include "engine/digest/Md5Digest.h"
#include "engine/fetch/BodyDigest.h"
#include "engine/fetch/DeltaDownload.h"
#include "engine/fetch/FetchRequest.h"
#include "engine/files/PartialDownload.h"
#include "engine/install/Installer.h"
#include "engine/text/DiskFullNote.h"
#include "engine/text/FailureCause.h"
#include "engine/text/MessageFormat.h"
#include "engine/text/RefusalText.h"
#include "net/HttpAddress.h"
#include "net/HttpTransfer.h"
#include "net/TransferService.h"
#include "os/Clock.h"
#include "os/FileSystem.h"
#include "os/SystemError.h"

namespace updater {

namespace {

// curl hands the body over in pieces of a few KiB (TLS records) to some
// hundred KiB; they are gathered into writes of kWriteBytes (the digest's
// buffers, BodyDigest). Without a digest to compute, large ones (from
// kDirectWriteBytes) go to the file as they are when nothing is gathered.
constexpr std::size_t kWriteBytes = BodyDigest::kBufferBytes;
constexpr std::size_t kDirectWriteBytes = 128u << 10;
// After each window of this size the written bytes are handed to the system
// to write out, so that the install's sync waits for little.
constexpr std::uint64_t kWriteOutWindowBytes = 64u << 20;
// Gathered bytes wait at most this long before they are written: a kill loses
// about a second of transfer at most. The stop check, asked every 50 ms, also
// writes them while nothing arrives.
constexpr std::uint32_t kFlushInterval = 900;  // ms

// Copies `from` into a new file made after `pattern` (which receives its
// name), durable, digesting what it copies; empty on any failure (the copy,
// when made, is left for the caller to remove).
std::optional<DigestTexts> CopyWithDigest(const std::string& from, std::string& pattern, bool withSha256) {
  File source;
  if (source.Open(from, File::Access::Read) != File::OpenResult::Opened) return std::nullopt;
  File copy;
  if (!copy.CreateTemporary(pattern).ok()) return std::nullopt;
  ContentDigests digests(withSha256);
  const auto buffer = std::make_unique_for_overwrite<char[]>(kWriteBytes);
  for (;;) {
    const Result<std::size_t> read = source.Read(buffer.get(), kWriteBytes);
    if (!read) return std::nullopt;
    if (*read == 0) break;
    digests.Update(buffer.get(), *read);
    if (!copy.Write(buffer.get(), *read).ok()) return std::nullopt;
  }
  if (!copy.Sync().ok() || !copy.Close().ok()) return std::nullopt;
  return digests.Finish();
}

}  // namespace

// Receives one answer into the partial download file: creates or continues
// it, gathers the pieces into large writes (written out within a second),
// hands them to the digest, bounds the body by what was announced, counts,
// reports progress, watches the cancel flag.
class DownloadTask::BodyReceiver final : public HttpBodyHandler {
 public:
  enum class Trouble {
    None,
    UnexpectedStatus,
    WrongRange,
    TooLong,
    BeyondBound,
    FileUnavailable,
    FileFailed,
    Cancelled
  };

  // `held`: what the partial download holds when the request asked for the
  // rest of it with a range; nullopt when it asked for all.
  BodyReceiver(DownloadTask& task, const std::string& partialPath, std::optional<HeldPartial> held, bool verify)
      : task_(task), partialPath_(partialPath), held_(held), verify_(verify) {}

  bool OnHead(const HttpHead& head) override {
    status_ = head.status;
    if (head.status == 200) return BeginWhole(head.contentLength);
    if (head.status == 206 && held_) {
      // Appended only where the held part ends, and never past what the
      // range itself announces.
      if (!head.contentRange || head.contentRange->first != held_->bytes ||
          (head.contentLength && *head.contentLength != head.contentRange->length())) {
        trouble_ = Trouble::WrongRange;
        return false;
      }
      if (Beyond(held_->bytes + head.contentRange->length())) return false;
      return BeginContinued(head.contentRange->length());
    }
    trouble_ = Trouble::UnexpectedStatus;
    return false;
  }

  bool OnBody(const char* data, std::size_t size) override {
    if (task_.cancel_.load()) {
      trouble_ = Trouble::Cancelled;
      return false;
    }
    if (limit_ && size > *limit_ - received_) {
      trouble_ = Trouble::TooLong;
      return false;
    }
    received_ += size;
    if (!Append(data, size) || !FlushIfDue()) {
      trouble_ = Trouble::FileFailed;  // the error was noted by WriteOut
      return false;
    }
    task_.progress_.Count(size);
    return true;
  }

  // Writes what has been gathered, so that the file holds every byte
  // received. A failure is recorded as FileFailed unless the transfer had
  // ended for another reason already.
  void Flush() {
    if (pendingSize_ == 0) return;
    if (!WritePending() && trouble_ == Trouble::None) trouble_ = Trouble::FileFailed;
  }

  // Writes the gathered bytes once the oldest of them has waited
  // kFlushInterval. False when that write failed.
  bool FlushIfDue() {
    if (pendingSize_ == 0 || task_.flushClock_->TickCount() - pendingSince_ < kFlushInterval) return true;
    Flush();
    return trouble_ != Trouble::FileFailed;
  }

  // After the whole body was written: its digest. Empty when reading the
  // file back failed (the error noted).
  std::optional<DigestTexts> FinishDigest() {
    if (!hasher_) return std::nullopt;
    std::optional<DigestTexts> digest = hasher_->Finish();
    if (!digest && hasher_->readError()) NoteFileError(*hasher_->readError());
    return digest;
  }

  // The one place where a local failure of the partial download file (or of
  // its copy) is taken down, with the error the failing call returned. The
  // latest failure counts.
  void NoteFileError(const SystemError& error) { fileError_ = error; }

  // The line of the failed download of `url` for the local failure noted
  // last (without one, the line alone); with the disk-full note when asked.
  Message LocalFailureText(const std::string& url, bool withDiskFullNote) const {
    Message line = fileError_ ? FetchFailureText(url, *fileError_) : Message(TextId::DownloadFailed, {url});
    return withDiskFullNote ? WithDiskFullNote(std::move(line), partialPath_) : line;
  }

  long status() const { return status_; }
  Trouble trouble() const { return trouble_; }
  std::uint64_t limit() const { return limit_.value_or(0); }
  // The limit is the answer's own length, not the task's bound alone.
  bool declared() const { return declared_; }
  std::uint64_t announced() const { return announced_; }
  const File& file() const { return file_; }
  // Whether the body follows a header (a partial download file of an earlier version's).
  bool headerFirst() const { return bodyStart_ != 0; }
  const std::string& partialPath() const { return partialPath_; }
  void CloseFile() {
    hasher_.reset();  // reads the file: stopped before it is closed
    file_.Close();
  }

 private:
  // Records BeyondBound when an answer announcing `announced` body bytes
  // would pass the task's bound.
  bool Beyond(std::uint64_t announced) {
    if (!task_.order_.maxBodyBytes || announced <= *task_.order_.maxBodyBytes) return false;
    trouble_ = Trouble::BeyondBound;
    announced_ = announced;
    return true;
  }

  // Records FileFailed with the error of the call that failed.
  bool FileFailed(const SystemError& error) {
    NoteFileError(error);
    trouble_ = Trouble::FileFailed;
    return false;
  }

  // Opens the partial download file (made when missing with `create`): false,
  // with FileUnavailable for a file that is not ours to use, FileFailed with
  // the system's error otherwise.
  bool OpenFile(bool create) {
    PartialFile partial = OpenPartialFile(partialPath_, create);
    file_ = std::move(partial.file);
    if (file_.IsOpen()) return true;
    if (!partial.notOurs) return FileFailed(file_.error());
    trouble_ = Trouble::FileUnavailable;
    return false;
  }

  bool BeginWhole(std::optional<std::uint64_t> contentLength) {
    if (contentLength && Beyond(*contentLength)) return false;
    if (contentLength && *contentLength != task_.progress_.size()) {
      task_.progress_.SetSize(*contentLength);
      task_.SetState(DownloadState::StartingDownload);
    }
    // Without a length only the task's bound holds the body (the signed
    // size, or the listed size and the space left): the digest decides.
    limit_ = contentLength;
    declared_ = contentLength.has_value();
    const std::optional<std::uint64_t>& bound = task_.order_.maxBodyBytes;
    if (!limit_ || (bound && *limit_ > *bound)) limit_ = bound;
    if (!OpenFile(true)) return false;
    // A new, empty file is not truncated: ext4 would then write the whole
    // file out when it is closed. Emptied before its record names this md5.
    const Result<std::uint64_t> size = file_.Size();
    if (!size) return FileFailed(size.error());
    if (*size != 0) {
      if (const Status truncated = file_.Truncate(0); !truncated) return FileFailed(truncated.error());
    }
    if (const Status recorded = WritePartialRecord(partialPath_, task_.order_.md5); !recorded) {
      return FileFailed(recorded.error());
    }
    fileEnd_ = 0;
    task_.progress_.SetBytesDone(0);
    BeginLoop();
    return true;
  }

  bool BeginContinued(std::uint64_t rangeLength) {
    if (!OpenFile(false)) return false;
    const Result<std::uint64_t> size = file_.Size();
    if (!size) return FileFailed(size.error());
    // The file must still hold what the range was asked after (a changed
    // length is no system error: nothing to add).
    bodyStart_ = held_->bodyOffset();
    if (*size != bodyStart_ + held_->bytes) {
      trouble_ = Trouble::FileFailed;
      return false;
    }
    if (const Status atEnd = file_.SeekToEnd(); !atEnd) return FileFailed(atEnd.error());
    fileEnd_ = *size;
    writtenOutTo_ = fileEnd_;
    const std::uint64_t held = held_->bytes;
    limit_ = rangeLength;
    task_.progress_.SetBytesDone(held);
    // The window shows the whole file's size: what is held plus what is coming.
    if (held + rangeLength != task_.progress_.size()) {
      task_.progress_.SetSize(held + rangeLength);
      task_.SetState(DownloadState::StartingDownload);
    }
    BeginLoop();
    return true;
  }

  // The part held already goes into the digest first (from now on, on the
  // hasher's thread); the rest follows as it is written.
  void BeginLoop() {
    pending_ = std::make_unique_for_overwrite<char[]>(kWriteBytes);
    if (verify_) {
      hasher_ = std::make_unique<BodyDigest>(file_, bodyStart_, fileEnd_, !task_.order_.sha256.empty());
    }
    task_.progress_.BeginCounting();
    task_.SetState(DownloadState::Downloading);
  }

  bool Append(const char* data, std::size_t size) {
    // The digest takes its bytes from the gathered buffers only.
    if (!hasher_ && pendingSize_ == 0 && size >= kDirectWriteBytes) return WriteOut(data, size);
    while (size > 0) {
      if (pendingSize_ == 0) pendingSince_ = task_.flushClock_->TickCount();
      const std::size_t piece = std::min(size, kWriteBytes - pendingSize_);
      std::memcpy(pending_.get() + pendingSize_, data, piece);
      pendingSize_ += piece;
      data += piece;
      size -= piece;
      if (pendingSize_ == kWriteBytes && !WritePending()) return false;
    }
    return true;
  }

  // Writes the gathered bytes and hands them to the digest.
  bool WritePending() {
    const std::size_t size = pendingSize_;
    pendingSize_ = 0;
    if (!WriteOut(pending_.get(), size)) return false;
    if (hasher_) pending_ = hasher_->Written(std::move(pending_), size, fileEnd_);
    return true;
  }

  bool WriteOut(const char* data, std::size_t size) {
    if (const Status written = file_.Write(data, size); !written) {
      NoteFileError(written.error());
      return false;
    }
    fileEnd_ += size;
    if (fileEnd_ - writtenOutTo_ >= kWriteOutWindowBytes) {
      file_.StartWriteOut(writtenOutTo_, fileEnd_ - writtenOutTo_);
      writtenOutTo_ = fileEnd_;
    }
    return true;
  }

  DownloadTask& task_;
  const std::string& partialPath_;
  const std::optional<HeldPartial> held_;
  const bool verify_;
  long status_ = 0;
  Trouble trouble_ = Trouble::None;
  std::optional<SystemError> fileError_;  // the latest local failure, for FileFailed
  File file_;
  std::uint64_t fileEnd_ = 0;           // the file's length as written so far
  std::uint64_t bodyStart_ = 0;         // where the body starts in the file
  std::uint64_t writtenOutTo_ = 0;      // the end of what was handed to the system to write out
  std::optional<std::uint64_t> limit_;  // body bytes this answer may bring
  bool declared_ = true;                // limit_ is what the answer announced
  std::uint64_t announced_ = 0;         // for BeyondBound: the length the answer announced
  std::uint64_t received_ = 0;
  std::unique_ptr<char[]> pending_;
  std::size_t pendingSize_ = 0;
  std::uint32_t pendingSince_ = 0;      // tick of the oldest gathered byte
  std::unique_ptr<BodyDigest> hasher_;  // declared after file_: gone before the file is closed
};

DownloadTask::DownloadTask(DownloadOrder order) : order_(std::move(order)), flushClock_(&Clock::System()) {
  progress_.SetSize(order_.listedSize);
  progress_.SetListener(this);
}

DownloadTask::~DownloadTask() {
  cancel_ = true;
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
      const TaskOutcome outcome = Run();
      if (sink_) {
        sink_->TaskFinished(this, outcome == TaskOutcome::Succeeded ? DownloadState::Completed : DownloadState::Failed);
      }
    });
  } catch (const std::system_error&) {
    SetState(DownloadState::Error);
    if (sink_) sink_->TaskFinished(this, DownloadState::Failed);
  }
}

void DownloadTask::Cancel() { cancel_ = true; }

void DownloadTask::Join() {
  if (thread_.joinable()) thread_.join();
}

void DownloadTask::SetClock(Clock* clock) { progress_.SetClock(clock); }

void DownloadTask::SetFlushClock(Clock* clock) { flushClock_ = clock != nullptr ? clock : &Clock::System(); }

void DownloadTask::SetTransferLimits(const TransferLimits& limits) { route_.limits = limits; }

void DownloadTask::SetTransferService(TransferService* service) { route_.service = service; }

void DownloadTask::SetState(DownloadState newState) { progress_.SetState(newState); }

void DownloadTask::Log(Message text) { progress_.Log(std::move(text)); }

void DownloadTask::Reported(const TaskReport& report) {
  if (sink_) sink_->TaskChanged(this, report);
}

void DownloadTask::Logged(Message text) {
  if (sink_) sink_->Log(std::move(text));
}

TaskOutcome DownloadTask::Run() {
  const TaskOutcome outcome = Fetch();
  // What the task fetched itself once the source could not deliver.
  if (order_.shared) order_.shared->Done(order_.sharedKey, progress_.counted() - sharedCounted_);
  return outcome;
}

TaskOutcome DownloadTask::Fetch() {
  const std::string& localPath = order_.localPath;
  const std::size_t slash = localPath.rfind('/');
  const std::string directory = slash == std::string::npos ? std::string() : localPath.substr(0, slash + 1);
  const std::string partialPath = localPath + ".dcw";

  if (const Status made = FileSystem::EnsureDirectoryPath(directory, localPath.substr(0, order_.clientDirectoryBytes));
      !made) {
    SetState(DownloadState::Error);
    Log(WithCause(Message(TextId::CreateFolderFailed, {Message::LocalPath(directory)}), CauseOf(made.error())));
    return TaskOutcome::Failed;
  }
  if (const std::optional<TaskOutcome> shared = TryShared()) return *shared;
  if (const std::optional<TaskOutcome> delta = TryDelta()) return *delta;

  for (const std::string& url : order_.urls) {
    if (url.empty()) continue;
    const AttemptEnd end = Attempt(url, partialPath);
    if (end == AttemptEnd::Cancelled) return TaskOutcome::Failed;
    if (end != AttemptEnd::Completed) continue;
    const bool digestChecked = IsDigestText(order_.md5) || !order_.sha256.empty();
    const InstallOutcome installed = Installer(order_.ToInstall(), progress_).Install(partialPath, url, digestChecked);
    // An install removes the partial download with its record (Installer).
    if (installed != InstallOutcome::Installed) ForgetPartialRecordIfDone(partialPath);
    switch (installed) {
      case InstallOutcome::Installed:
        // A delta left from an earlier run went with the install (Installer).
        return TaskOutcome::Succeeded;
      case InstallOutcome::Failed:
        return TaskOutcome::Failed;
      case InstallOutcome::Rejected:
        // A packed body that does not expand into the listed file failed its
        // address like a broken transfer: the next address is tried.
        continue;
    }
  }
  SetState(DownloadState::Error);
  return TaskOutcome::Failed;
}

std::optional<TaskOutcome> DownloadTask::TryShared() {
  if (!order_.shared) return std::nullopt;
  const SharedSource::Outcome got = order_.shared->Wait(order_.sharedKey, progress_, cancel_);
  sharedCounted_ = progress_.counted();
  if (got.end == SharedSource::End::Cancelled) {
    SetState(DownloadState::Cancelled);
    return TaskOutcome::Failed;
  }
  if (got.end == SharedSource::End::Unavailable) {
    progress_.SetSize(order_.listedSize);
    progress_.SetBytesDone(0);
    return std::nullopt;
  }
  // The source keeps its copy (it goes on sharing it): the install takes a
  // copy of its own, checked as it is made.
  const std::string address = order_.urls.empty() ? got.path : order_.urls.front();
  const bool digestChecked = IsDigestText(order_.md5) || !order_.sha256.empty();
  SetState(DownloadState::DownloadEnded);
  std::string copyPath = order_.localPath + ".dcw.body-XXXXXX";
  const std::optional<DigestTexts> digest = CopyWithDigest(got.path, copyPath, !order_.sha256.empty());
  if (!digest) {
    if (copyPath.find("XXXXXX") == std::string::npos) FileSystem::RemoveFile(copyPath);
    return std::nullopt;
  }
  if (digestChecked && !order_.unzip && !DigestsMatch(*digest, order_.md5, order_.sha256)) {
    FileSystem::RemoveFile(copyPath);
    Log(Message(TextId::VerifyFailed, {address}));
    return std::nullopt;
  }
  switch (Installer(order_.ToInstall(), progress_).Install(copyPath, address, digestChecked)) {
    case InstallOutcome::Installed:
      // A delta left from an earlier run went with the install (Installer).
      return TaskOutcome::Succeeded;
    case InstallOutcome::Failed:
      return TaskOutcome::Failed;
    case InstallOutcome::Rejected:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<TaskOutcome> DownloadTask::TryDelta() {
  // A delta update first, when the entry has block indexes and a local copy
  // exists; any failure of it falls through to the whole file.
  // A packed entry's size and bound are the packed body's; its delta builds
  // the plain file, bound by its md5 and the free space only.
  const bool packed = order_.unzip;
  const DeltaRequest request{order_.deltas,
                             order_.localPath,
                             order_.md5,
                             order_.sha256,
                             route_,
                             packed ? 0 : progress_.size(),
                             packed ? std::nullopt : order_.maxBodyBytes,
                             order_.preparedDelta};
  DeltaDownload delta(request, progress_, cancel_);
  switch (delta.Run()) {
    case DeltaDownload::End::Cancelled:
      SetState(DownloadState::Cancelled);
      return TaskOutcome::Failed;
    case DeltaDownload::End::Assembled: {
      deltaFileBytes_ = delta.fileBytes();
      deltaFetchedBytes_ = delta.fetchedBytes();
      const InstallOutcome installed = Installer(order_.ToInstall(), progress_)
                                           .InstallAs(delta.assembledPath(), delta.rangesUrl(), true, /*packed=*/false);
      return installed == InstallOutcome::Installed ? TaskOutcome::Succeeded : TaskOutcome::Failed;
    }
    case DeltaDownload::End::NotTried:
    case DeltaDownload::End::FellBack:
      break;
  }
  return std::nullopt;
}

DownloadTask::AttemptEnd DownloadTask::Attempt(const std::string& url, const std::string& partialPath) {
  SetState(DownloadState::SendingRequest);
  std::optional<AttemptFailure> failure;
  HttpAddress address;
  if (!HttpAddress::Parse(url, &address)) {
    failure = AttemptFailure{Message(TextId::AddressInvalid, {url})};
  } else if (address.scheme == HttpScheme::Other) {
    failure = AttemptFailure{Message(TextId::AddressServiceInvalid, {url})};
  }

  // A packed download is checked once it is expanded: the digest names the
  // installed file, not the packed bytes.
  const bool verify = (IsDigestText(order_.md5) || !order_.sha256.empty()) && !order_.unzip;
  for (bool mayResume = true; !failure;) {
    const std::optional<HeldPartial> held = mayResume ? HeldPartialBody(partialPath, order_.md5) : std::nullopt;
    if (held) progress_.SetBytesDone(held->bytes);
    BodyReceiver receiver(*this, partialPath, held, verify);
    // Asked every 50 ms: gathered bytes are written out even while nothing
    // arrives.
    FetchRequest request(url, RequestLines::File, route_,
                         [this, &receiver] { return !receiver.FlushIfDue() || cancel_.load(); });
    if (held) request.AddLine("RANGE: bytes=" + std::to_string(held->bytes) + "-");
    const HttpResult result = request.Perform(receiver);
    receiver.Flush();
    httpStatus_ = receiver.status() != 0 ? receiver.status() : result.status;

    const BodyReceiver::Trouble trouble = receiver.trouble();
    if (trouble == BodyReceiver::Trouble::Cancelled ||
        (trouble == BodyReceiver::Trouble::None && result.outcome == HttpOutcome::Stopped && cancel_.load())) {
      receiver.CloseFile();
      SetState(DownloadState::Cancelled);
      return AttemptEnd::Cancelled;
    }
    if (trouble == BodyReceiver::Trouble::UnexpectedStatus && httpStatus_ == 416 && held) {
      // The server refuses the range (the file changed, or all of it is
      // held already): start over once with the whole file.
      DropPartialDownload(partialPath);
      mayResume = false;
      SetState(DownloadState::SendingRequest);
      continue;
    }
    failure = AnswerFailure(url, receiver, result, held ? held->bytes : 0);
    if (!failure) failure = FinishBody(url, partialPath, receiver, verify);
    if (!failure) {
      SetState(DownloadState::DownloadEnded);
      return AttemptEnd::Completed;
    }
  }
  // The one failure exit; the partial download file was closed with its receiver.
  if (failure->dropPartial) DropPartialDownload(partialPath);
  SetState(DownloadState::Error);
  Log(std::move(failure->line));
  return AttemptEnd::Failed;
}

std::optional<DownloadTask::AttemptFailure> DownloadTask::AnswerFailure(const std::string& url,
                                                                        const BodyReceiver& receiver,
                                                                        const HttpResult& result,
                                                                        std::uint64_t heldBytes) const {
  switch (receiver.trouble()) {
    case BodyReceiver::Trouble::UnexpectedStatus:
      return AttemptFailure{FetchFailureText(url, httpStatus_)};
    case BodyReceiver::Trouble::WrongRange:
      // What is held stays: it came from an earlier, good answer.
      return AttemptFailure{Message(TextId::RangeDoesNotContinue, {url, std::to_string(heldBytes)})};
    case BodyReceiver::Trouble::TooLong:
      // The server sends more than it announced, or more than may be held
      // when it announced nothing: nothing it sent is trusted.
      return AttemptFailure{receiver.declared() ? Message(TextId::BodyTooLong, {url, std::to_string(receiver.limit())})
                                                : UndeclaredBodyTooLongText(url, receiver.limit()),
                            true};
    case BodyReceiver::Trouble::BeyondBound:
      // Nothing of it was written; what an earlier answer left is kept.
      return AttemptFailure{
          order_.sizeSigned ? BeyondListedSizeText(url, "Content-Length", receiver.announced(), *order_.maxBodyBytes)
                            : BeyondAllowedSpaceText(url, receiver.announced(), *order_.maxBodyBytes)};
    case BodyReceiver::Trouble::FileUnavailable:
      return AttemptFailure{OwnFileNotRegularText(receiver.partialPath())};
    case BodyReceiver::Trouble::FileFailed:
      return AttemptFailure{receiver.LocalFailureText(url, true)};
    case BodyReceiver::Trouble::Cancelled:
    case BodyReceiver::Trouble::None:
      break;
  }
  if (result.outcome != HttpOutcome::Completed) return AttemptFailure{FetchFailureText(url, result)};
  return std::nullopt;
}

std::optional<DownloadTask::AttemptFailure> DownloadTask::FinishBody(const std::string& url,
                                                                     const std::string& partialPath,
                                                                     BodyReceiver& receiver, bool verify) {
  // A body-first file is installed as it is. The header of a header-first
  // one (an earlier version's) is removed by a copy, made while the digest
  // is being finished on its thread; the copy is dropped unless the digest
  // matches (it goes with `legacy`, before the partial download file is
  // closed).
  std::optional<HeaderlessCopy> legacy;
  Status copied;
  if (receiver.headerFirst()) {
    legacy.emplace(partialPath);
    copied = legacy->Make(receiver.file());
    if (!copied) receiver.NoteFileError(copied.error());
  }
  if (verify) {
    const std::optional<DigestTexts> digest = receiver.FinishDigest();
    if (digest && !DigestsMatch(*digest, order_.md5, order_.sha256)) {
      return AttemptFailure{Message(TextId::VerifyFailed, {url}), true};
    }
    if (!digest) return AttemptFailure{receiver.LocalFailureText(url, false)};
  }
  bool ready = copied.ok();
  if (legacy && ready) {
    const Status committed = legacy->Commit();
    ready = committed.ok();
    if (!ready) receiver.NoteFileError(committed.error());
  }
  receiver.CloseFile();
  if (!ready) return AttemptFailure{receiver.LocalFailureText(url, true)};
  return std::nullopt;
}

}  // namespace updater
