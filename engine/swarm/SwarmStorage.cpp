/*
 * Readies the swarm's directory inside the client's: who may use it, which paths in it are
 * acceptable, and what its copies start out with. The methods work from the paths built at
 * construction and share their state through the disk, while the lock belongs to the caller. A
 * copy starts from what an earlier run left, from old blocks placed by a block index, or from the
 * old file's first bytes. Failing to ready one copy only leaves it out, whereas a refused path or
 * an unobtainable lock comes back as a message.
 */
#include "engine/swarm/SwarmStorage.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "engine/fetch/BlockIndex.h"
#include "engine/fetch/DeltaPlan.h"
#include "engine/fetch/FetchRequest.h"
#include "engine/text/FailureCause.h"
#include "engine/text/MessageFormat.h"
#include "os/DirectoryCleaner.h"
#include "os/File.h"
#include "os/FileSystem.h"

namespace updater {

namespace {

constexpr std::size_t kCopyBufferBytes = 1u << 20;

// Cuts or pads an open copy to `size`; false on a failure.
bool Fit(File& copy, std::uint64_t size) {
  const Result<std::uint64_t> held = copy.Size();
  if (!held) return false;
  return *held == size || copy.Truncate(size).ok();
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  // Folds ASCII letters only, whatever the locale, which is enough for md5 text in hex.
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// The first of `sources` that gives a block index of a file of `size` bytes
// and `md5`.
std::optional<BlockIndex> FetchIndex(const std::vector<DeltaSource>& sources, std::uint64_t size,
                                     const std::string& md5, const FetchRoute& route) {
  // A source that fails, answers anything but 200, does not decode or describes another file is
  // passed over for the next one. When none fits, Prepare falls back to copying the old file's
  // beginning.
  for (const DeltaSource& source : sources) {
    FetchRequest request(source.index, RequestLines::Plain, route, [] { return false; });
    CappedBody received(BlockIndex::kMaxIndexBytes);
    const HttpResult result = request.Perform(received);
    if (result.outcome != HttpOutcome::Completed || received.status() != 200) continue;
    std::optional<BlockIndex> index = DecodeBlockIndex(received.TakeBytes());
    if (index && index->fileLength == size && EqualsIgnoringCase(index->md5, md5)) return index;
  }
  return std::nullopt;
}

// Puts the blocks of the new file that `old` holds where `index` has them in
// `copy` (the rest stays as it is); false on a failure.
bool PlaceOldBlocks(const File& old, File& copy, const BlockIndex& index) {
  const Result<std::uint64_t> oldSize = old.Size();
  if (!oldSize) return false;
  const auto readOld = [&old](std::uint64_t offset, char* into, std::size_t room) -> std::int64_t {
    const Result<std::size_t> got = old.ReadAt(offset, into, room);
    return got ? static_cast<std::int64_t>(*got) : -1;
  };
  // The plan gives, for each block of the new file, the offset in the old file where the same
  // bytes lie, or kMissing.
  const std::optional<DeltaPlan> plan = PlanDelta(index, readOld, *oldSize, 1);
  if (!plan) return false;
  std::uint64_t at = 0;
  for (std::size_t block = 0; block < plan->sources.size(); ++block) {
    const std::uint32_t length = index.BlockLength(block);
    const std::int64_t source = plan->sources[block];
    if (source != DeltaPlan::kMissing &&
        !copy.CopyFrom(old, static_cast<std::uint64_t>(source), at, length, kCopyBufferBytes).ok()) {
      return false;
    }
    // Advances for missing blocks too, since `at` is the block's place in the new file. With
    // lengths 4096, 4096 and 100, a missing second block still puts the third at 8192.
    at += length;
  }
  return true;
}

// Whether `path` is there as `wanted`, or not there at all.
bool MissingOr(const std::string& path, PathKind wanted) {
  const PathKind kind = LookAtPath(path, nullptr);
  return kind == PathKind::Missing || kind == wanted;
}

}  // namespace

SwarmStorage::SwarmStorage(std::string clientDirectory)
    : client_(std::move(clientDirectory)), root_(client_ + kDirectoryName + "/"), files_(root_ + "files/") {}

std::optional<Message> SwarmStorage::Lock(FileLock& lock, std::chrono::milliseconds wait) const {
  // The directories come first because the lock file lies in one of them.
  if (const Status made = FileSystem::EnsureDirectoryPath(files_, client_); !made) {
    return WithCause(Message(TextId::SwarmNotStarted, {files_}), CauseOf(made.error()));
  }
  const std::string path = root_ + "share.lock";
  switch (lock.Acquire(path, wait)) {
    case FileLock::Result::Acquired:
      return std::nullopt;
    case FileLock::Result::Busy:
      return Message(TextId::SwarmBusy, {path});
    case FileLock::Result::Failed:
      break;
  }
  return WithCause(Message(TextId::SwarmNotStarted, {path}), CauseOf(lock.error()));
}

void SwarmStorage::Prepare(const std::string& storagePath, const SwarmFileOrder& file, std::uint64_t size,
                           const FetchRoute& route) const {
  const std::size_t slash = storagePath.rfind('/');
  if (slash == std::string::npos || !FileSystem::EnsureDirectoryPath(storagePath.substr(0, slash + 1), client_)) return;
  File copy;
  // A copy that is already there keeps its contents and is only brought to size; the old installed
  // file is not consulted.
  if (copy.Open(storagePath, File::Access::ReadWrite) == File::OpenResult::Opened) {
    if (!Fit(copy, size)) {
      copy.Close();
      FileSystem::RemoveFile(storagePath);
    }
    return;
  }
  if (file.packed) return;  // the target is the expanded file: nothing of the packed one
  File old;
  if (old.Open(file.localPath, File::Access::Read) != File::OpenResult::Opened) return;
  const Result<std::uint64_t> oldSize = old.Size();
  // The old file is opened and measured before the copy is created, so a failure there leaves no
  // empty copy behind.
  if (!oldSize || copy.Open(storagePath, File::Access::ReadWriteCreate) != File::OpenResult::Opened) return;
  const std::optional<BlockIndex> index =
      file.deltas.empty() ? std::nullopt : FetchIndex(file.deltas, size, file.md5, route);
  // With an index the copy gets its full size first, then blocks at their new places. Without one
  // the common beginning is copied: 300 old bytes for a 500-byte file give 300, and the Fit below
  // extends the copy to 500.
  const bool placed = index ? Fit(copy, size) && PlaceOldBlocks(old, copy, *index)
                            : copy.CopyFrom(old, 0, 0, std::min(*oldSize, size), kCopyBufferBytes).ok();
  if (!placed || !Fit(copy, size)) {
    // A half-made copy must go, or the next Prepare would find it and keep it as an existing one.
    copy.Close();
    FileSystem::RemoveFile(storagePath);
  }
}

std::optional<Message> SwarmStorage::Refusal(const std::vector<std::string>& storagePaths) const {
  const auto refused = [](const std::string& path) { return Message(TextId::SwarmPathRefused, {path}); };
  for (const std::string& directory : {root_, files_}) {
    // The trailing slash is dropped so that the directory's own entry is looked at.
    const std::string path = directory.substr(0, directory.size() - 1);
    if (!MissingOr(path, PathKind::Directory)) return refused(path);
  }
  if (!MissingOr(root_ + "share.lock", PathKind::Regular)) return refused(root_ + "share.lock");
  std::unordered_set<std::string> looked;  // directories found well already
  for (const std::string& path : storagePaths) {
    // The prefix ends in '/', so a path under a sibling such as update.swarm/files2/ is refused as
    // well.
    if (path.compare(0, files_.size(), files_) != 0) return refused(path);
    // Walks from the outermost directory inwards: for files/rel/data/a.bin it looks at files/rel,
    // then files/rel/data, and the file itself after the loop.
    for (std::size_t slash = path.find('/', files_.size()); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      const std::string directory = path.substr(0, slash);
      if (looked.count(directory) != 0) continue;
      if (!MissingOr(directory, PathKind::Directory)) return refused(directory);
      looked.insert(directory);
    }
    if (!MissingOr(path, PathKind::Regular)) return refused(path);
  }
  return std::nullopt;
}

std::size_t SwarmStorage::RemoveStale(const std::vector<std::string>& kept) const {
  // The views point into `kept`, which outlives this call. Matching is by exact text, so the kept
  // paths must be spelled as RemoveTree passes them.
  const std::unordered_set<std::string_view> keep(kept.begin(), kept.end());
  return DirectoryCleaner::RemoveTree(root_, "files", [&keep](std::string_view path) { return keep.count(path) != 0; });
}

std::size_t SwarmStorage::Clear() const {
  // A missing directory, or something else in its place, ends here before any lock file is
  // touched.
  if (LookAtPath(root_.substr(0, root_.size() - 1), nullptr) != PathKind::Directory) return 0;
  FileLock lock;
  // With no wait, a directory that a run or a sharing still holds is left as it is and counts as 0
  // removed.
  if (lock.Acquire(root_ + "share.lock", std::chrono::milliseconds(0)) != FileLock::Result::Acquired) return 0;
  return DirectoryCleaner::RemoveTree(root_, "files", [](std::string_view) { return false; });
}

}  // namespace updater
