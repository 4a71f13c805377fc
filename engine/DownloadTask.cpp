/*
 * Downloads one file over HTTP into a partial file and hands the finished body to Installer. Start
 * launches Run on a worker thread; Run tries the addresses in order through Attempt, which streams
 * each answer through a BodyReceiver. The partial file begins with 32 bytes taken from the wanted
 * md5, so a later attempt can recognise what is held and ask only for the rest; these bytes are
 * removed before installing. Cancelling sets a flag that the worker polls during the transfer.
 * Progress is kept in the task's fields and announced through the sink.
 */
#include "engine/DownloadTask.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/Installer.h"
#include "engine/Md5Digest.h"
#include "net/HttpAddress.h"
#include "net/HttpTransfer.h"
#include "os/Clock.h"
#include "os/FileSystem.h"

namespace {

// The length of an MD5 in hexadecimal. Until RemoveHeader runs, body byte n lies at file offset 32
// + n.
constexpr std::size_t kHeaderBytes = 32;
constexpr std::size_t kCopyBytes = 256 * 1024;
constexpr std::uint32_t kReportInterval = 1000;  // ms

// Formats in two passes: the first only measures, the second writes. A va_list cannot be used
// again after vsnprintf has consumed it, hence the copy. A formatting error in the first pass
// gives an empty text.
__attribute__((format(printf, 1, 2))) std::string Format(const char* pattern, ...) {
  va_list arguments;
  va_start(arguments, pattern);
  va_list again;
  va_copy(again, arguments);
  const int length = std::vsnprintf(nullptr, 0, pattern, arguments);
  va_end(arguments);
  std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  std::vsnprintf(text.data(), text.size() + 1, pattern, again);
  va_end(again);
  return text;
}

// The 32 header bytes that mark a partial download of this md5.
std::string HeaderFor(const std::string& md5) {
  std::string header = md5.substr(0, kHeaderBytes);
  // A shorter text is padded with zero bytes, so the body starts at offset 32 whatever the md5 is:
  // "abc" gives three letters and 29 zeros.
  header.resize(kHeaderBytes, '\0');
  return header;
}

bool SameIgnoringAsciiCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for negative values other than EOF, and a plain char may be negative,
    // hence the casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Owns one file descriptor and closes it on destruction. -1 stands for none, so a moved-from or
// closed object can be destroyed without effect.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { Close(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&& other) noexcept { std::swap(fd_, other.fd_); }
  // Swapping hands the old descriptor to the source, which closes it when it is destroyed; for a
  // temporary that is the end of the statement.
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Reads exactly `size` bytes or fails; reaching the end of the file early counts as failure. pread
// leaves the file position alone, so a caller that writes afterwards has to set it.
bool ReadFully(int fd, void* data, std::size_t size, off_t offset) {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t got = pread(fd, bytes, size, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
    offset += got;
  }
  return true;
}

bool WriteFully(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t wrote = write(fd, bytes, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    bytes += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
  return true;
}

// Like WriteFully, but at a given offset and without moving the file position, which after a
// download stands at the end of the file.
bool WriteFullyAt(int fd, const void* data, std::size_t size, off_t offset) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t wrote = pwrite(fd, bytes, size, offset);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    bytes += wrote;
    size -= static_cast<std::size_t>(wrote);
    offset += wrote;
  }
  return true;
}

// The partial download file opened read-write and locked against a second
// writer (another updater on the same directory); invalid when it cannot be.
Descriptor OpenPartialFile(const std::string& path, bool create) {
  Descriptor file(open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0644));
  // LOCK_NB makes a held lock fail at once instead of waiting. The lock belongs to this open file
  // and lasts until the descriptor is closed.
  if (file.valid() && flock(file.get(), LOCK_EX | LOCK_NB) != 0) file.Close();
  return file;
}

// When the partial download file at `path` carries the header of `md5`, the
// number of body bytes it holds.
std::optional<std::uint64_t> HeldBody(const std::string& path, const std::string& md5) {
  Descriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return std::nullopt;
  std::string header(kHeaderBytes, '\0');
  struct stat status {};
  // The full header is read before the size is used: a file shorter than 32 bytes fails here, so
  // the subtraction below does not wrap. A file of 1032 bytes holds 1000 body bytes, one of 32
  // holds none.
  if (!ReadFully(file.get(), header.data(), kHeaderBytes, 0) || fstat(file.get(), &status) != 0 ||
      !SameIgnoringAsciiCase(header, HeaderFor(md5))) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(status.st_size) - kHeaderBytes;
}

// Moves the body to the start of the file and cuts the file to the body's
// length, in pieces, so memory use does not depend on the file's size.
bool RemoveHeader(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0 || status.st_size < static_cast<off_t>(kHeaderBytes)) return false;
  const off_t body = status.st_size - static_cast<off_t>(kHeaderBytes);
  std::vector<char> buffer(kCopyBytes);
  // Pieces go front to back, and each is written 32 bytes before the place it was read from, so
  // only bytes already copied are overwritten. A body of 300000 bytes moves as 262144 and then
  // 37856; the second piece is read at 262176 and written at 262144.
  for (off_t done = 0; done < body;) {
    const std::size_t piece = static_cast<std::size_t>(std::min<off_t>(body - done, kCopyBytes));
    if (!ReadFully(fd, buffer.data(), piece, done + static_cast<off_t>(kHeaderBytes)) ||
        !WriteFullyAt(fd, buffer.data(), piece, done)) {
      return false;
    }
    done += static_cast<off_t>(piece);
  }
  // Cut last, because until the copy is done the tail still holds body bytes.
  return ftruncate(fd, body) == 0;
}

}  // namespace

// Receives one answer into the partial download file: creates or continues
// it, feeds the digest, counts, reports progress, watches the cancel flag.
class DownloadTask::BodyReceiver final : public HttpBodyHandler {
 public:
  // Why the receiver itself ended an answer. Attempt looks at this before the transfer's result;
  // None leaves the verdict to that result.
  enum class Trouble { None, UnexpectedStatus, FileUnavailable, FileFailed, Cancelled };

  BodyReceiver(DownloadTask& task, const std::string& partialPath, bool rangeAsked, bool verify)
      : task_(task), partialPath_(partialPath), rangeAsked_(rangeAsked), verify_(verify) {}

  bool OnHead(long status, std::optional<std::uint64_t> contentLength) override {
    status_ = status;
    if (status == 200) return BeginWhole(contentLength);
    // A 206 is accepted only for a range request. A server that ignores the range answers 200, and
    // the whole file is then taken from the start.
    if (status == 206 && rangeAsked_) return BeginContinued(contentLength);
    trouble_ = Trouble::UnexpectedStatus;
    return false;
  }

  bool OnBody(const char* data, std::size_t size) override {
    if (task_.cancel.load() == 1) {
      trouble_ = Trouble::Cancelled;
      return false;
    }
    if (!WriteFully(file_.get(), data, size)) {
      trouble_ = Trouble::FileFailed;
      return false;
    }
    if (verify_) digest_->Update(data, size);
    const std::uint64_t done = task_.bytesDone.load() + size;
    task_.bytesDone = done;

    const std::uint32_t now = task_.clock_->TickCount();
    // Unsigned subtraction stays right when the tick counter wraps: 5 minus 4294967290 gives 11.
    const std::uint32_t elapsed = now - task_.lastReportTick;
    if (elapsed > kReportInterval) {
      // Bytes per second since the last report: 1500000 bytes in 1200 ms give 1250000. The
      // interval test above also keeps the divisor from being zero.
      task_.speed = (done - task_.bytesAtLastReport) * 1000 / elapsed;
      task_.bytesAtLastReport = done;
      task_.lastReportTick = now;
      if (task_.sink) task_.sink->TaskChanged(&task_);
    }
    return true;
  }

  long status() const { return status_; }
  Trouble trouble() const { return trouble_; }
  int file() const { return file_.get(); }
  void CloseFile() { file_.Close(); }
  // Needs an answer that OnHead accepted, since the digest object is created there.
  std::string DigestHex() { return digest_->FinalHex(); }

 private:
  bool BeginWhole(std::optional<std::uint64_t> contentLength) {
    // The server's length replaces the listed size, and the sink is told. Without a length the
    // listed size stays.
    if (contentLength && *contentLength != task_.size.load()) {
      task_.size = *contentLength;
      task_.SetState(DownloadState::StartingDownload);
    }
    file_ = OpenPartialFile(partialPath_, true);
    if (!file_.valid()) {
      trouble_ = Trouble::FileUnavailable;
      return false;
    }
    const std::string header = HeaderFor(task_.md5);
    // The file is emptied only here, once the lock is held. Truncating it while opening would
    // destroy the data of another updater that is still writing.
    if (ftruncate(file_.get(), 0) != 0 || !WriteFully(file_.get(), header.data(), header.size())) {
      trouble_ = Trouble::FileFailed;
      return false;
    }
    task_.bytesDone = 0;
    digest_ = std::make_unique<Md5Digest>();
    BeginLoop();
    return true;
  }

  bool BeginContinued(std::optional<std::uint64_t> contentLength) {
    file_ = OpenPartialFile(partialPath_, false);
    if (!file_.valid()) {
      trouble_ = Trouble::FileUnavailable;
      return false;
    }
    struct stat status {};
    if (fstat(file_.get(), &status) != 0 || status.st_size < static_cast<off_t>(kHeaderBytes)) {
      trouble_ = Trouble::FileFailed;
      return false;
    }
    const std::uint64_t held = static_cast<std::uint64_t>(status.st_size) - kHeaderBytes;
    digest_ = std::make_unique<Md5Digest>();
    // Without verification the digest is never compared, so reading the held part back would be
    // wasted work.
    if (verify_) {
      // The part held already goes into the digest first; the rest follows as it arrives.
      std::vector<char> buffer(kCopyBytes);
      for (std::uint64_t done = 0; done < held;) {
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(held - done, kCopyBytes));
        if (!ReadFully(file_.get(), buffer.data(), piece, static_cast<off_t>(kHeaderBytes + done))) {
          trouble_ = Trouble::FileFailed;
          return false;
        }
        digest_->Update(buffer.data(), piece);
        done += piece;
      }
    }
    // The reads above did not move the file position, which is still 0; without this seek the new
    // bytes would overwrite the header.
    if (lseek(file_.get(), 0, SEEK_END) < 0) {
      trouble_ = Trouble::FileFailed;
      return false;
    }
    task_.bytesDone = held;
    // The window shows the whole file's size: what is held plus what is coming.
    if (contentLength && held + *contentLength != task_.size.load()) {
      task_.size = held + *contentLength;
      task_.SetState(DownloadState::StartingDownload);
    }
    BeginLoop();
    return true;
  }

  // Starts the speed measurement from the bytes already held, so that a resumed download does not
  // count them as just received.
  void BeginLoop() {
    task_.bytesAtLastReport = task_.bytesDone.load();
    task_.speed = 0;
    task_.lastReportTick = task_.clock_->TickCount();
    task_.SetState(DownloadState::Downloading);
  }

  DownloadTask& task_;
  // A reference: the string has to outlive the receiver.
  const std::string& partialPath_;
  const bool rangeAsked_;
  const bool verify_;
  long status_ = 0;
  Trouble trouble_ = Trouble::None;
  Descriptor file_;
  std::unique_ptr<Md5Digest> digest_;
};

DownloadTask::DownloadTask() : clock_(&Clock::System()) {}

// The worker uses this object, so it has to end before the members go away; the flag shortens the
// wait.
DownloadTask::~DownloadTask() {
  cancel = 1;
  Join();
}

bool DownloadTask::SetSink(DownloadSink* newSink) {
  if (newSink == nullptr) return false;
  sink = newSink;
  return true;
}

// An earlier run is joined first, because assigning to a thread that is still joinable ends the
// program. TaskFinished knows only Completed and Failed: a cancelled run is reported as Failed,
// and `state` tells the difference. If no thread can be created, the sink is called on the
// caller's thread.
void DownloadTask::Start() {
  Join();
  SetState(DownloadState::Preparing);
  try {
    thread_ = std::thread([this] {
      const std::int32_t result = Run();
      if (sink) sink->TaskFinished(this, result == 1 ? DownloadState::Completed : DownloadState::Failed);
    });
  } catch (const std::system_error&) {
    SetState(DownloadState::Error);
    if (sink) sink->TaskFinished(this, DownloadState::Failed);
  }
}

// Returns without waiting. The flag takes effect during a transfer; once the body is complete, Run
// goes on to install it.
void DownloadTask::Cancel() { cancel = 1; }

// Must not be called from the worker, since a thread cannot join itself. A sink therefore must not
// restart or destroy the task from within a call made on that thread.
void DownloadTask::Join() {
  if (thread_.joinable()) thread_.join();
}

void DownloadTask::SetClock(Clock* clock) { clock_ = clock != nullptr ? clock : &Clock::System(); }

void DownloadTask::SetTransferLimits(const TransferLimits& limits) { limits_ = limits; }

void DownloadTask::SetState(DownloadState newState) {
  state = newState;
  if (sink) sink->TaskChanged(this);
}

void DownloadTask::Log(std::string text) {
  if (sink) sink->Log(std::move(text));
}

std::int32_t DownloadTask::Run() {
  // For "/opt/a/b.bin" the directory is "/opt/a/" and the partial file "/opt/a/b.bin.dcw". A path
  // without a slash gives an empty directory.
  const std::size_t slash = localPath.rfind('/');
  const std::string directory = slash == std::string::npos ? std::string() : localPath.substr(0, slash + 1);
  const std::string partialPath = localPath + ".dcw";

  if (!FileSystem::EnsureDirectoryPath(directory)) {
    SetState(DownloadState::Error);
    Log(Format("创建文件夹%s 失败！", directory.c_str()));
    return 0;
  }

  bool completed = false;
  // A failed address only leads to the next one, which can continue from the bytes the last one
  // left. An Error state set by Attempt is thus provisional while addresses remain. An empty list
  // ends in Error.
  for (const std::string& url : urls) {
    if (url.empty()) continue;
    const AttemptEnd end = Attempt(url, partialPath);
    if (end == AttemptEnd::Cancelled) return 0;
    if (end == AttemptEnd::Completed) {
      completed = true;
      break;
    }
  }
  if (!completed) {
    SetState(DownloadState::Error);
    return 0;
  }
  // For a plain file a usable md5 has been compared by now; for a packed one the flag only says
  // that it can be, and the installer does the comparison.
  return Installer(*this).Install(partialPath, IsDigestText(md5));
}

DownloadTask::AttemptEnd DownloadTask::Attempt(const std::string& url, const std::string& partialPath) {
  SetState(DownloadState::SendingRequest);
  HttpAddress address;
  if (!HttpAddress::Parse(url, &address)) {
    SetState(DownloadState::Error);
    Log(Format("解析下载文件%s 失败！", url.c_str()));
    return AttemptEnd::Failed;
  }
  if (address.scheme == HttpScheme::Other) {
    SetState(DownloadState::Error);
    Log(Format("解析下载文件%s 服务类型失败！", url.c_str()));
    return AttemptEnd::Failed;
  }

  // A packed download is checked once it is expanded: the digest names the
  // installed file, not the packed bytes.
  const bool verify = IsDigestText(md5) && !unzip;
  bool mayResume = true;
  // Runs at most twice: only a refused range comes back here, and it clears mayResume first.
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
    const std::optional<std::uint64_t> held = mayResume ? HeldBody(partialPath, md5) : std::nullopt;
    if (held) {
      bytesDone = *held;
      // Offsets count from zero, so with 1000 bytes held the request asks for byte 1000 onward.
      transfer.AddHeaderIfNew("RANGE: bytes=" + std::to_string(*held) + "-");
    }
    transfer.SetLimits(limits_);
    transfer.SetStopCheck([this] { return cancel.load() == 1; });

    BodyReceiver receiver(*this, partialPath, held.has_value(), verify);
    const HttpResult result = transfer.Perform(receiver);
    // Zero in the receiver means that it saw no head; the transfer's own status is used then.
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
        Log(Format("下载文件%s 失败，返回状态%d ！", url.c_str(), static_cast<int>(httpStatus)));
        return AttemptEnd::Failed;
      case BodyReceiver::Trouble::FileUnavailable:
        // No state or log line is set here; Run reports Error if no other address completes.
        return AttemptEnd::Failed;
      case BodyReceiver::Trouble::FileFailed:
        receiver.CloseFile();
        SetState(DownloadState::Error);
        Log(Format("下载文件%s 失败！", url.c_str()));
        return AttemptEnd::Failed;
      case BodyReceiver::Trouble::None:
        break;
    }
    // The stop check can end a transfer while no data arrives. OnBody has not seen the flag then,
    // and the receiver reports no trouble. The partial file stays for a later resume.
    if (result.outcome == HttpOutcome::Stopped && cancel.load() == 1) {
      receiver.CloseFile();
      SetState(DownloadState::Cancelled);
      return AttemptEnd::Cancelled;
    }
    if (result.outcome != HttpOutcome::Completed) {
      receiver.CloseFile();
      SetState(DownloadState::Error);
      Log(Format("下载文件%s 失败！", url.c_str()));
      return AttemptEnd::Failed;
    }

    if (verify && !SameDigest(receiver.DigestHex(), md5)) {
      receiver.CloseFile();
      // Left in place, the file would still carry a matching header, and the next attempt would
      // continue from the wrong bytes.
      FileSystem::RemoveFile(partialPath);
      SetState(DownloadState::Error);
      Log(Format("校验文件%s 失败！", url.c_str()));
      return AttemptEnd::Failed;
    }
    // The header goes only after the digest has matched, and while the file is still open and
    // locked. From here on the file is the plain body that Installer expects.
    const bool removed = RemoveHeader(receiver.file());
    receiver.CloseFile();
    if (!removed) {
      SetState(DownloadState::Error);
      Log(Format("下载文件%s 失败！", url.c_str()));
      return AttemptEnd::Failed;
    }
    SetState(DownloadState::DownloadEnded);
    return AttemptEnd::Completed;
  }
}
