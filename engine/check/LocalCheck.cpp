/*
 * Finds out what lies at each listed path and the MD5 of the regular files there, in two passes
 * over one vector of findings. Look fills it from the path and the cache alone and leaves Digested
 * as the mark of a file still to be read. Digest then has the pool's workers read the marked files
 * and hands the findings to `delivered`. A worker writes only the slot of its own item, so the
 * vector needs no lock, but it must keep the size and order of the items between the passes.
 */
#include "engine/check/LocalCheck.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <utility>

#include "engine/digest/Md5Digest.h"

namespace updater {

namespace {

// Large reads keep the system-call cost per byte small; one buffer a worker.
constexpr std::size_t kReadBytes = 1u << 20;
constexpr unsigned kMaxHashThreads = 4;

// Regular maps to Digested before anything is digested: Look leaves it as the mark that Digest
// picks up, unless the cache replaces it with Reused.
CheckedFile::Finding FindingFor(PathKind kind) {
  switch (kind) {
    case PathKind::Missing:
      return CheckedFile::Finding::Missing;
    case PathKind::SymbolicLink:
      return CheckedFile::Finding::SymbolicLink;
    case PathKind::Directory:
      return CheckedFile::Finding::Directory;
    case PathKind::Other:
      return CheckedFile::Finding::NotRegular;
    case PathKind::Unknown:
      return CheckedFile::Finding::Unreadable;
    case PathKind::Regular:
      break;
  }
  return CheckedFile::Finding::Digested;
}

// Opened maps to Digested in advance; DigestFile and DigestAndPlan overwrite it only when the
// reading is stopped or fails.
CheckedFile::Finding FindingFor(File::OpenResult result) {
  switch (result) {
    case File::OpenResult::Missing:
      return CheckedFile::Finding::Missing;
    case File::OpenResult::SymbolicLink:
      return CheckedFile::Finding::SymbolicLink;
    case File::OpenResult::Directory:
      return CheckedFile::Finding::Directory;
    case File::OpenResult::NotRegular:
      return CheckedFile::Finding::NotRegular;
    case File::OpenResult::Unreadable:
      return CheckedFile::Finding::Unreadable;
    case File::OpenResult::Opened:
      break;
  }
  return CheckedFile::Finding::Digested;
}

// The digest of an opened file read in one pass with its delta plan.
void DigestAndPlan(File& opened, const std::atomic<bool>& stop, unsigned hashThreads, PlanAlong& along,
                   CheckedFile& file) {
  bool stopped = false;
  int error = 0;
  // Both a stop and a failed read end the reading with -1, so `stopped` and `error` keep them
  // apart for the finding below.
  const ReadMore readMore = [&](char* into, std::size_t room) -> std::int64_t {
    if (stop.load(std::memory_order_relaxed)) {
      stopped = true;
      return -1;
    }
    const Result<std::size_t> got = opened.Read(into, room);
    if (!got) {
      error = got.error().number();
      return -1;
    }
    return static_cast<std::int64_t>(*got);
  };
  std::optional<PlannedCopy> planned = PlanAndDigest(*along.index, readMore, hashThreads);
  if (!planned) {
    // A stop leaves `error` at 0, and in either case no digest or plan is stored.
    file.finding = stopped ? CheckedFile::Finding::Stopped : CheckedFile::Finding::Unreadable;
    file.error = error;
    return;
  }
  along.plan = std::move(planned->plan);
  along.identity = file.identity;
  std::memcpy(file.digest.data(), planned->md5.data(), file.digest.size());
}

// With `along` set, the read is handed to DigestAndPlan and `buffer` is not touched, so it may
// then be null; otherwise it must hold kReadBytes.
void DigestFile(const std::string& path, std::uint8_t* buffer, const std::atomic<bool>& stop, unsigned hashThreads,
                PlanAlong* along, CheckedFile& file) {
  file.lookedAtNs = WallClockNanoseconds();
  File opened;
  const File::OpenResult result = opened.Open(path, File::Access::Read);
  file.finding = FindingFor(result);
  if (result != File::OpenResult::Opened) {
    file.error = opened.error().number();
    return;
  }
  // Replaces the identity Look took from the path, so that size and digest belong to the file
  // actually opened, even if the path was changed in between.
  file.identity = opened.identity();
  opened.AdviseSequential();
  if (along != nullptr) return DigestAndPlan(opened, stop, hashThreads, *along, file);
  Md5Digest digest;
  for (;;) {
    // Looked at before each block, so a stop waits for at most one read of 1 MiB and its digest.
    if (stop.load(std::memory_order_relaxed)) {
      file.finding = CheckedFile::Finding::Stopped;
      return;
    }
    const Result<std::size_t> got = opened.Read(buffer, kReadBytes);
    if (!got) {
      file.finding = CheckedFile::Finding::Unreadable;
      file.error = got.error().number();
      return;
    }
    if (*got == 0) break;
    digest.Update(buffer, *got);
  }
  const std::string text = digest.FinalHex();
  // The 32 digits are copied without a terminating zero, which is why DigestText passes the
  // length.
  std::memcpy(file.digest.data(), text.data(), file.digest.size());
}

}  // namespace

std::int64_t WallClockNanoseconds() {
  // File times count from the same epoch, which a steady clock does not; 64 signed bits of
  // nanoseconds last until the year 2262.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

LocalCheck::LocalCheck(const CheckCache* cache, WorkerPool& pool, std::string directory)
    : cache_(cache), pool_(pool), directory_(std::move(directory)) {}

void LocalCheck::Look(const std::vector<Item>& items, std::vector<CheckedFile>& files) {
  // Sized before the workers start, so no slot moves while they write, and findings of an earlier
  // run are cleared.
  files.assign(items.size(), CheckedFile{});
  pool_.Run(
      items.size(),
      [&](std::size_t index, unsigned) {
        CheckedFile& file = files[index];
        const PathKind kind = LookAtPath(directory_ + std::string(items[index].path), &file.identity, &file.error);
        file.finding = FindingFor(kind);
        // Without a cache the finding stays Digested, and so it does after a failed lookup: the
        // file is then read in the second pass.
        if (kind != PathKind::Regular || cache_ == nullptr) return;
        if (const auto hit = cache_->Lookup(items[index].path, file.identity)) {
          file.finding = CheckedFile::Finding::Reused;
          file.lookedAtNs = hit->lookedAtNs;
          std::memcpy(file.digest.data(), hit->digest.data(), file.digest.size());
        }
      },
      nullptr);
}

void LocalCheck::Digest(const std::vector<Item>& items, std::vector<CheckedFile>& files, const Delivered& delivered,
                        const std::atomic<bool>& stop, std::vector<PlanAlong>* plans) {
  CheckFigures figures;
  figures.filesTotal = items.size();
  // Relies on Look having stored the sizes; reused files count too, as they are added to bytesDone
  // when delivered.
  for (const CheckedFile& file : files) {
    if (file.IsFile()) figures.bytesTotal += file.identity.size;
  }

  // One slot for each worker, filled on first need and kept for its later files, so no two workers
  // share a buffer.
  std::vector<std::unique_ptr<std::uint8_t[]>> buffers(pool_.threads());
  // A plan's strong hashes ahead use as many threads as the check, up to four.
  const unsigned hashThreads = std::min(pool_.threads(), kMaxHashThreads);
  pool_.Run(
      items.size(),
      [&](std::size_t index, unsigned worker) {
        // Items settled by Look need no work here but are still delivered below.
        if (files[index].finding != CheckedFile::Finding::Digested) return;
        PlanAlong* along = nullptr;
        if (plans != nullptr) {
          // The search needs `plans` sorted by item. With plans for items 2, 5 and 9, index 5
          // finds its own, while index 6 lands on 9, fails the comparison and is digested without
          // a plan.
          const auto found = std::lower_bound(plans->begin(), plans->end(), index,
                                              [](const PlanAlong& plan, std::size_t item) { return plan.item < item; });
          if (found != plans->end() && found->item == index) along = &*found;
        }
        if (!buffers[worker] && along == nullptr) {
          buffers[worker] = std::make_unique_for_overwrite<std::uint8_t[]>(kReadBytes);
        }
        DigestFile(directory_ + std::string(items[index].path), buffers[worker].get(), stop, hashThreads, along,
                   files[index]);
      },
      [&](std::size_t index) {
        const CheckedFile& file = files[index];
        // Runs on the calling thread, so the figures need no lock. Every delivered item counts as
        // a file done, even a missing or unreadable one.
        ++figures.filesDone;
        if (file.IsFile()) {
          // Example: Look saw 60 and 40 bytes, total 100. If the first file has grown to 110 when
          // opened, done and total both become 110; the second then brings both to 150, so done
          // never exceeds the total.
          figures.bytesDone += file.identity.size;
          // The file's size may have changed since it was first looked at.
          if (figures.bytesDone > figures.bytesTotal) figures.bytesTotal = figures.bytesDone;
        }
        return delivered(index, file, figures);
      });
}

void LocalCheck::Run(const std::vector<Item>& items, const Delivered& delivered, const std::atomic<bool>& stop) {
  std::vector<CheckedFile> files;
  Look(items, files);
  Digest(items, files, delivered, stop);
}

}  // namespace updater
