#include "engine/fetch/DeltaDownload.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "engine/digest/ContentDigests.h"
#include "engine/digest/DigestRing.h"
#include "engine/digest/Md5Digest.h"
#include "engine/fetch/DeltaPlan.h"
#include "engine/fetch/FetchRequest.h"
#include "engine/files/DeltaState.h"
#include "engine/task/TaskProgress.h"
#include "engine/task/WorkerPool.h"
#include "engine/text/MessageFormat.h"
#include "net/HttpHead.h"
#include "net/HttpTransfer.h"
#include "os/DiskSpace.h"
#include "os/File.h"
#include "os/FileSystem.h"

namespace updater {

namespace {

constexpr std::uint64_t kMaxRangeBytes = 8u << 20;
constexpr std::size_t kFetchThreads = 4;
constexpr std::uint64_t kStateEveryBytes = 64u << 20;  // the resume record is rewritten at least this often
// The fetched bytes kept in memory until the assembly digests them, so that
// they are not read back from the file; a range that would pass this is
// read back instead.
constexpr std::uint64_t kHeldRangeBytes = 16u << 20;
// Blocks the old copy holds one after the other are copied this many bytes
// at a time (at least one block).
constexpr std::size_t kCopyBytes = 1u << 20;
// The chunks of the assembly's MD5 ring: small, as the SHA-256 ring's 4 MiB
// are there already.
constexpr std::size_t kDigestChunkBytes = 256u << 10;
// A local copy this large or larger is planned in two halves on two threads;
// for a smaller one a second thread and read window save next to nothing.
constexpr std::uint64_t kTwoPartPlanBytes = 32u << 20;
constexpr unsigned kMaxHashThreads = 4;

// A local file's failure as the fallback's reason says it: "cannot write
// <path>: <the system's words>".
std::string LocalTrouble(const SystemError& error) { return "cannot " + error.Describe(); }

std::uint64_t BytesOf(const std::vector<ByteRange>& ranges) {
  std::uint64_t bytes = 0;
  for (const ByteRange& range : ranges) bytes += range.length;
  return bytes;
}

}  // namespace

// The digests of the file being assembled, on threads beside the assembling
// one for a large file: MD5 on a ring's thread (engine/digest/DigestRing.h),
// SHA-256 on ContentDigests' own, so that the assembling thread only reads
// and writes. Without a thread MD5 runs on the assembling thread.
class AssemblyDigest {
 public:
  AssemblyDigest(bool withSha256, std::uint64_t fileLength) : digests_(withSha256) {
    if (fileLength < ContentDigests::kThreadAfterBytes) return;
    ring_ = DigestRing::TryStart(
        [this](const char* bytes, std::size_t count) {
          digests_.Update(bytes, count);
          return true;
        },
        kDigestChunkBytes);
  }

  void Update(const char* bytes, std::size_t count) {
    if (ring_) {
      ring_->Add(bytes, count);
    } else {
      digests_.Update(bytes, count);
    }
  }

  DigestTexts Finish() {
    if (ring_) {
      (void)ring_->Finish();  // its digest never refuses
      ring_.reset();
    }
    return digests_.Finish();
  }

 private:
  ContentDigests digests_;
  std::unique_ptr<DigestRing> ring_;  // after digests_: it goes first
};

// Fetches the missing ranges on up to kFetchThreads threads and marks their
// blocks done as each range completes; the assembling thread waits for the
// blocks it needs next. A completed range's bytes stay in memory (within
// kHeldRangeBytes) until the assembling thread has digested them. The state
// (`done` flags) and the held ranges are shared: every access holds mutex_.
class DeltaDownload::RangeFetcher {
 public:
  enum class Trouble { None, Cancelled, IgnoresRanges, Failed };

  RangeFetcher(DeltaDownload& owner, File& file, const BlockIndex& index, DeltaState& state)
      : owner_(owner), file_(file), index_(index), state_(state) {}
  // Joins the threads before the objects they refer to go away. In Run the fetcher is declared
  // after the file, the index and the state, so it is destroyed before them on each return path.
  ~RangeFetcher() { Stop(); }

  // Starts fetching. False when no thread could be made (nothing started).
  bool Start(std::vector<ByteRange> ranges) {
    // Set before the first thread exists and not changed afterwards, so the threads read it
    // without the lock.
    ranges_ = std::move(ranges);
    // With no ranges no thread is made and Start still succeeds; `working_` stays 0, so WaitFor
    // does not block.
    const std::size_t count = std::min(kFetchThreads, ranges_.size());
    try {
      for (std::size_t i = 0; i < count; ++i) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          // Counted before the thread is made: a thread that ended quickly would otherwise take
          // the unsigned count below zero.
          ++working_;
        }
        threads_.emplace_back([this] {
          Work();
          std::lock_guard<std::mutex> lock(mutex_);
          // Wakes WaitFor when the last thread ends without having recorded any trouble; otherwise
          // it could wait for a block nobody will deliver.
          --working_;
          changed_.notify_all();
        });
      }
    } catch (const std::system_error&) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        --working_;  // the thread that could not be made
      }
      Stop();
      return false;
    }
    return true;
  }

  // Waits until `block` is done; false when the fetching failed, stopped or
  // ended (a cancel) first.
  bool WaitFor(std::size_t block) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return state_.done[block] || trouble_ != Trouble::None || stopped_ || working_ == 0; });
    return state_.done[block];
  }

  // Marks blocks done by the assembling thread; rewrites the record now and then.
  void MarkDone(std::size_t first, std::size_t end) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t block = first; block < end; ++block) state_.done[block] = true;
    sinceSaved_ += static_cast<std::uint64_t>(end - first) * index_.blockSize;
    if (sinceSaved_ >= kStateEveryBytes) NoteSaved(SaveLocked());
  }

  bool IsDone(std::size_t block) {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_.done[block];
  }

  // Feeds the bytes [offset, offset + length) of a done block to `digest`
  // from the memory its range was received in, letting the range go after
  // its last block; false when they are not held (the caller reads them back).
  bool DigestHeld(std::uint64_t offset, std::size_t length, AssemblyDigest& digest) {
    std::map<std::uint64_t, std::string>::iterator range;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      range = held_.upper_bound(offset);
      if (range == held_.begin()) return false;
      --range;
      if (offset + length > range->first + range->second.size()) return false;
    }
    // The node stays until this thread erases it; the fetching threads only add others.
    digest.Update(range->second.data() + (offset - range->first), length);
    if (offset + length == range->first + range->second.size()) {
      std::lock_guard<std::mutex> lock(mutex_);
      heldBytes_ -= range->second.size();
      held_.erase(range);
    }
    return true;
  }

  // Ends the fetching (at once, when it is still running) and waits for the threads.
  void Stop() {
    {
      // The flag is set under the lock so that a waiter cannot miss it, and the lock is released
      // before joining, because the threads need it to finish. A second call finds no threads and
      // does nothing more.
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
    threads_.clear();
  }

  // Writes the resume record at the end of the file.
  Status Save() {
    std::lock_guard<std::mutex> lock(mutex_);
    return SaveLocked();
  }

  Trouble trouble() {
    std::lock_guard<std::mutex> lock(mutex_);
    return trouble_;
  }
  std::string why() {
    std::lock_guard<std::mutex> lock(mutex_);
    return why_;
  }
  std::uint64_t fetched() const { return fetched_.load(); }

 private:
  class RangeReceiver final : public HttpBodyHandler {
   public:
    RangeReceiver(RangeFetcher& fetcher, const ByteRange& range) : fetcher_(fetcher), range_(range) {
      if (fetcher_.Reserve(range_.length)) {
        holding_ = true;
        bytes_.reserve(static_cast<std::size_t>(range_.length));
      }
    }
    ~RangeReceiver() {
      if (holding_) fetcher_.Unreserve(range_.length);
    }
    RangeReceiver(const RangeReceiver&) = delete;
    RangeReceiver& operator=(const RangeReceiver&) = delete;

    // Only the asked range is taken: a 206 whose Content-Range names other
    // bytes would put them in the wrong place.
    bool OnHead(const HttpHead& head) override {
      status_ = head.status;
      if (head.status != 206 || !head.contentRange) return false;
      const ContentRange& answered = *head.contentRange;
      // A request for 8192 bytes at 16384 accepts only an answer that starts at 16384 and is 8192
      // long, and any declared body length must agree.
      return answered.first == range_.offset && answered.length() == range_.length &&
             (!head.contentLength || *head.contentLength == range_.length);
    }

    bool OnBody(const char* data, std::size_t size) override {
      if (received_ + size > range_.length) {
        writeFailed_ = true;
        return false;
      }
      if (const Status written = fetcher_.file_.WriteAt(range_.offset + received_, data, size); !written) {
        writeFailed_ = true;
        writeError_ = written.error();
        return false;
      }
      received_ += size;
      if (holding_) bytes_.append(data, size);
      fetcher_.Count(size);
      return !fetcher_.ShouldStop();
    }

    long status() const { return status_; }
    bool complete() const { return received_ == range_.length && !writeFailed_; }
    const std::optional<SystemError>& writeError() const { return writeError_; }
    // The received bytes, when they are held (their reservation goes with them).
    std::optional<std::string> TakeHeld() {
      if (!holding_) return std::nullopt;
      holding_ = false;
      return std::move(bytes_);
    }

   private:
    RangeFetcher& fetcher_;
    const ByteRange& range_;
    bool holding_ = false;
    std::string bytes_;
    long status_ = 0;
    std::uint64_t received_ = 0;
    bool writeFailed_ = false;
    std::optional<SystemError> writeError_;  // the assembly file's failed write
  };

  void Work() {
    for (;;) {
      const std::size_t next = next_.fetch_add(1);
      if (next >= ranges_.size() || ShouldStop()) return;
      const ByteRange& range = ranges_[next];
      FetchRequest request(owner_.rangesUrl_, RequestLines::Plain, owner_.request_.route,
                           [this] { return ShouldStop(); });
      request.AddLine("Range: bytes=" + std::to_string(range.offset) + "-" +
                      std::to_string(range.offset + range.length - 1));
      RangeReceiver receiver(*this, range);
      const HttpResult result = request.Perform(receiver);

      std::lock_guard<std::mutex> lock(mutex_);
      if (result.outcome == HttpOutcome::Completed && receiver.complete()) {
        const std::size_t first = static_cast<std::size_t>(range.offset / index_.blockSize);
        const std::size_t end =
            static_cast<std::size_t>((range.offset + range.length + index_.blockSize - 1) / index_.blockSize);
        for (std::size_t block = first; block < end; ++block) state_.done[block] = true;
        if (std::optional<std::string> bytes = receiver.TakeHeld()) held_.emplace(range.offset, std::move(*bytes));
        NoteSaved(SaveLocked());
      } else if (trouble_ == Trouble::None) {
        if (receiver.writeError()) {
          trouble_ = Trouble::Failed;
          why_ = LocalTrouble(*receiver.writeError());
        } else if (owner_.cancel_.load()) {
          trouble_ = Trouble::Cancelled;
        } else if (receiver.status() == 200) {
          trouble_ = Trouble::IgnoresRanges;
          why_ = "the server answers a range request with the whole file";
        } else if (!stopped_) {
          trouble_ = Trouble::Failed;
          why_ = receiver.status() != 0 && receiver.status() != 206
                     ? "range request answered with status " + std::to_string(receiver.status())
                     : "range transfer failed" + (result.reason.empty() ? std::string() : ": " + result.reason);
        }
      }
      changed_.notify_all();
    }
  }

  // Room for a range's bytes among the held ones; false: it is read back.
  bool Reserve(std::uint64_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (heldBytes_ + bytes > kHeldRangeBytes) return false;
    heldBytes_ += bytes;
    return true;
  }
  void Unreserve(std::uint64_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    heldBytes_ -= bytes;
  }

  bool ShouldStop() {
    if (owner_.cancel_.load()) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_ || trouble_ != Trouble::None;
  }

  // Progress of the bytes being fetched, reported at most once a report interval.
  void Count(std::size_t size) {
    fetched_ += size;
    owner_.progress_.Count(size);
  }

  // A record that could not be written fails the fetching like a failed
  // range: the assembly file itself failed.
  void NoteSaved(const Status& saved) {
    if (saved || trouble_ != Trouble::None) return;
    trouble_ = Trouble::Failed;
    why_ = LocalTrouble(saved.error());
  }

  Status SaveLocked() {
    sinceSaved_ = 0;
    const std::string record = EncodeDeltaState(state_);
    return file_.WriteAt(state_.fileLength, record.data(), record.size());
  }

  DeltaDownload& owner_;
  File& file_;
  const BlockIndex& index_;
  std::vector<ByteRange> ranges_;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::uint64_t> fetched_{0};
  std::vector<std::thread> threads_;

  std::mutex mutex_;
  std::condition_variable changed_;
  DeltaState& state_;  // guarded by mutex_ while threads run
  Trouble trouble_ = Trouble::None;
  std::string why_;
  bool stopped_ = false;
  std::uint64_t sinceSaved_ = 0;
  std::size_t working_ = 0;                    // fetching threads that have not ended
  std::map<std::uint64_t, std::string> held_;  // completed ranges by offset, not yet digested
  std::uint64_t heldBytes_ = 0;                // of held_ and the ranges being received into memory
};

namespace {

// The end of the run of blocks from `block` on that the old copy holds one
// after the other (each one's bytes follow the last one's there), none done
// yet, together at most kCopyBytes (at least the first block).
// `isDone(block)`: whether a block is in place already.
template <typename IsDone>
std::size_t CopyRunEnd(const BlockIndex& index, const DeltaPlan& plan, const IsDone& isDone, std::size_t block) {
  const std::size_t most = std::max<std::size_t>(1, kCopyBytes / index.blockSize);
  std::size_t end = block + 1;
  while (end < plan.sources.size() && end - block < most && plan.sources[end] != DeltaPlan::kMissing &&
         plan.sources[end] == plan.sources[end - 1] + static_cast<std::int64_t>(index.blockSize) && !isDone(end)) {
    ++end;
  }
  return end;
}

}  // namespace

DeltaDownload::DeltaDownload(const DeltaRequest& request, TaskProgress& progress, const std::atomic<bool>& cancel)
    : request_(request), progress_(progress), cancel_(cancel), assembledPath_(request.localPath + ".dcw.delta") {}

void DeltaDownload::SetState(DownloadState state) { progress_.SetState(state); }

// Run must have filled `untried_` before the first call. The log names the index address tried
// last, or the local path when no index was asked for.
DeltaDownload::End DeltaDownload::FellBack(const Failure& failure) {
  if (!failure.keepState) FileSystem::RemoveFile(assembledPath_);
  const std::string& address = indexUrl_.empty() ? request_.localPath : indexUrl_;
  progress_.Log(Message(TextId::DeltaUnavailable, {address, failure.reason}));
  // As if no delta had been tried: the listed size (not the bytes the delta
  // meant to fetch) bounds the whole file, and the row shows the file's size.
  progress_.Store(untried_);
  return End::FellBack;
}

DeltaDownload::End DeltaDownload::Run() {
  if (request_.sources.empty() || !IsDigestText(request_.md5)) return End::NotTried;
  File old;
  if (old.Open(request_.localPath, File::Access::Read) != File::OpenResult::Opened) return End::NotTried;

  untried_ = progress_.Snapshot();
  SetState(DownloadState::SendingRequest);
  FetchedIndex fetched;
  if (const Step end = Index(&fetched)) return *end;
  const BlockIndex& index = *fetched.index;
  File assembly;
  DeltaState state;
  if (const Step end = Resume(fetched, assembly, state)) return *end;
  std::optional<DeltaPlan> plan;
  std::vector<ByteRange> ranges;
  if (const Step end = Plan(index, old, state, &plan, &ranges)) return *end;
  return Assemble(index, *plan, std::move(ranges), old, assembly, state);
}

DeltaDownload::Step DeltaDownload::Index(FetchedIndex* fetched) {
  if (request_.prepared) {
    *fetched = request_.prepared->index;
  } else {
    *fetched = FetchBlockIndex(request_.sources, request_.route, [this] { return cancel_.load(); });
  }
  if (cancel_.load()) return End::Cancelled;
  indexUrl_ = fetched->indexUrl;
  fetchedBytes_ += fetched->fetchedBytes;
  if (!fetched->index) return FellBack({fetched->failure, true});
  rangesUrl_ = fetched->rangesUrl;
  const BlockIndex& found = *fetched->index;
  if (!SameDigest(found.md5, request_.md5)) return FellBack({"the block index describes another file", true});
  if ((request_.listedSize != 0 && found.fileLength != request_.listedSize) ||
      (request_.maxFileBytes && found.fileLength > *request_.maxFileBytes)) {
    return FellBack({"the block index describes a file of " + std::to_string(found.fileLength) +
                         " bytes, not the listed " + std::to_string(request_.listedSize),
                     true});
  }
  const std::size_t slash = request_.localPath.rfind('/');
  const std::optional<std::uint64_t> freeBytes = AvailableBytes(slash == std::string::npos ? "."
                                                                : slash == 0               ? "/"
                                                                             : request_.localPath.substr(0, slash));
  if (freeBytes && found.fileLength > *freeBytes) {
    return FellBack({"the block index describes a file of " + std::to_string(found.fileLength) +
                         " bytes, more than the " + std::to_string(*freeBytes) + " bytes free",
                     true});
  }
  fileBytes_ = found.fileLength;
  return std::nullopt;
}

DeltaDownload::Step DeltaDownload::Resume(const FetchedIndex& fetched, File& assembly, DeltaState& state) {
  const BlockIndex& index = *fetched.index;
  // Locked against a second updater assembling the same file.
  if (assembly.Open(assembledPath_, File::Access::ReadWriteCreate) != File::OpenResult::Opened) {
    return FellBack({LocalTrouble(assembly.error()), true});
  }
  if (const Status locked = assembly.TryLock(); !locked) return FellBack({LocalTrouble(locked.error()), true});
  // What an earlier run assembled counts only when its record names this index.
  state.fileLength = index.fileLength;
  state.indexChecksum = fetched.checksum;
  const std::size_t blocks = index.blocks.size();
  const std::size_t recordBytes = DeltaState::RecordBytes(blocks);
  std::string record(recordBytes, '\0');
  std::optional<DeltaState> earlier;
  if (assembly.Size() == index.fileLength + recordBytes &&
      assembly.ReadExactlyAt(index.fileLength, record.data(), recordBytes)) {
    earlier = DecodeDeltaState(record);
  }
  if (earlier && earlier->indexChecksum == state.indexChecksum && earlier->fileLength == state.fileLength &&
      earlier->done.size() == blocks) {
    state.done = std::move(earlier->done);
    return std::nullopt;
  }
  state.done.assign(blocks, false);
  if (const Status emptied = assembly.Truncate(0); !emptied) return FellBack({LocalTrouble(emptied.error())});
  return std::nullopt;
}

DeltaDownload::Step DeltaDownload::Plan(const BlockIndex& index, const File& old, const DeltaState& state,
                                        std::optional<DeltaPlan>* plan, std::vector<ByteRange>* ranges) {
  const Result<std::uint64_t> oldSize = old.Size();
  if (!oldSize) return FellBack({"cannot read the local copy: " + LocalTrouble(oldSize.error())});
  const std::uint64_t oldLength = *oldSize;
  if (request_.prepared && request_.prepared->plan && request_.prepared->oldIdentity == old.identity()) {
    *plan = request_.prepared->plan;
  } else if (const Step end = PlanAnew(index, old, oldLength, plan)) {
    return *end;
  }
  *ranges = MissingRanges(index, **plan, state.done, kMaxRangeBytes);
  if (BytesOf(*ranges) > index.fileLength / 4 * 3) return FellBack({"too much of the file differs"});
  return std::nullopt;
}

DeltaDownload::Step DeltaDownload::PlanAnew(const BlockIndex& index, const File& old, std::uint64_t oldLength,
                                            std::optional<DeltaPlan>* plan) {
  std::atomic<bool> cancelled{false};
  const unsigned parts = oldLength >= kTwoPartPlanBytes ? 2 : 1;
  // The halves read on threads of their own: the first failed read is kept
  // for the line, so it names the file and the system's words.
  std::mutex readErrorLock;
  std::optional<SystemError> readError;
  const auto readOld = [&](std::uint64_t offset, char* into, std::size_t room) -> std::int64_t {
    if (cancel_.load()) {
      cancelled = true;
      return -1;
    }
    const Result<std::size_t> got = old.ReadAt(offset, into, room);
    if (got) return static_cast<std::int64_t>(*got);
    const std::lock_guard<std::mutex> hold(readErrorLock);
    if (!readError) readError = got.error();
    return -1;
  };
  // The cores there are: the hashes ahead of each half on its share of them.
  const unsigned hashThreads = std::clamp(WorkerPool().threads() / parts, 1u, kMaxHashThreads);
  *plan = PlanDelta(index, readOld, oldLength, parts, hashThreads);
  if (cancelled.load()) return End::Cancelled;
  if (!*plan) {
    const std::lock_guard<std::mutex> hold(readErrorLock);
    return FellBack({readError ? "cannot read the local copy: " + LocalTrouble(*readError)
                               : std::string("cannot read the local copy")});
  }
  return std::nullopt;
}

DeltaDownload::End DeltaDownload::Assemble(const BlockIndex& index, const DeltaPlan& plan,
                                           std::vector<ByteRange> ranges, const File& old, File& assembly,
                                           DeltaState& state) {
  // The row shows what is fetched now, not the file's length.
  progress_.SetSize(BytesOf(ranges));
  progress_.SetBytesDone(0);
  progress_.BeginCounting();
  SetState(DownloadState::Downloading);

  RangeFetcher fetcher(*this, assembly, index, state);
  if (const Status saved = fetcher.Save(); !saved) return FellBack({LocalTrouble(saved.error())});
  if (!fetcher.Start(std::move(ranges))) return FellBack({"no thread for the range requests", true});

  // In file order: blocks the old copy holds are copied in, the others are
  // waited for as the fetching threads complete them; everything passes
  // through the digest on the way, from the bytes as they were written (the
  // fetched ranges from memory), never read back but for the blocks an
  // earlier run assembled.
  AssemblyDigest digest(!request_.sha256.empty(), index.fileLength);
  auto buffer = std::make_unique_for_overwrite<char[]>(std::max<std::size_t>(kCopyBytes, index.blockSize));
  std::string trouble;
  bool keepState = true;
  for (std::size_t block = 0; block < index.blocks.size() && trouble.empty();) {
    if (cancel_.load()) {
      fetcher.Stop();
      (void)fetcher.Save();
      return End::Cancelled;
    }
    const std::uint64_t offset = static_cast<std::uint64_t>(block) * index.blockSize;
    if (plan.sources[block] != DeltaPlan::kMissing && !fetcher.IsDone(block)) {
      const std::size_t end = CopyRunEnd(
          index, plan, [&fetcher](std::size_t next) { return fetcher.IsDone(next); }, block);
      const std::size_t length = static_cast<std::size_t>(
          std::min<std::uint64_t>(static_cast<std::uint64_t>(end) * index.blockSize, index.fileLength) - offset);
      const auto source = static_cast<std::uint64_t>(plan.sources[block]);
      if (const Status read = old.ReadExactlyAt(source, buffer.get(), length); !read) {
        trouble = "cannot read the local copy: " + LocalTrouble(read.error());
        keepState = false;
      } else if (const Status written = assembly.WriteAt(offset, buffer.get(), length); !written) {
        trouble = LocalTrouble(written.error());
      } else {
        fetcher.MarkDone(block, end);
        digest.Update(buffer.get(), length);
      }
      block = end;
      continue;
    }
    const std::uint32_t length = index.BlockLength(block);
    if (!fetcher.WaitFor(block)) {
      trouble = "the range requests ended early";
      break;
    }
    ++block;
    if (fetcher.DigestHeld(offset, length, digest)) continue;
    // Assembled by an earlier run, or a range beyond what memory holds.
    if (const Status read = assembly.ReadExactlyAt(offset, buffer.get(), length); !read) {
      trouble = LocalTrouble(read.error());
      break;
    }
    digest.Update(buffer.get(), length);
  }
  fetcher.Stop();
  fetchedBytes_ += fetcher.fetched();
  const Status saved = fetcher.Save();
  if (cancel_.load()) return End::Cancelled;
  if (fetcher.trouble() == RangeFetcher::Trouble::IgnoresRanges) return FellBack({fetcher.why()});
  if (fetcher.trouble() != RangeFetcher::Trouble::None) return FellBack({fetcher.why(), true});
  if (!trouble.empty()) return FellBack({trouble, keepState});
  if (!saved) return FellBack({LocalTrouble(saved.error())});

  if (!DigestsMatch(digest.Finish(), request_.md5, request_.sha256)) {
    return FellBack({"the assembled file does not match its digest"});
  }
  if (const Status cut = assembly.Truncate(index.fileLength); !cut) return FellBack({LocalTrouble(cut.error())});
  if (const Status synced = assembly.Sync(); !synced) return FellBack({LocalTrouble(synced.error())});
  assembly.Close();
  SetState(DownloadState::DownloadEnded);
  return End::Assembled;
}

}  // namespace updater
