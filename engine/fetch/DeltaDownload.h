// The delta update of one file: fetch its block index, find what the local
// old copy holds already (DeltaPlan), fetch only the missing ranges of the new
// file, and assemble the new file beside the target.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/fetch/BlockIndex.h"
#include "engine/fetch/DeltaPlan.h"
#include "engine/fetch/DeltaSource.h"
#include "engine/fetch/FetchRequest.h"
#include "engine/fetch/PreparedDelta.h"
#include "engine/files/DeltaState.h"
#include "engine/task/DownloadState.h"
#include "engine/task/TaskReport.h"

namespace updater {

class File;
class TaskProgress;

// What a delta update is given of the manifest entry and of the run.
struct DeltaRequest {
  std::vector<DeltaSource> sources;           // one pair per mirror, in the manifest's order
  std::string localPath;                      // the target, whose old copy the delta starts from
  std::string md5;                            // the manifest's digest text
  std::string sha256;                         // checked with md5 when not empty
  FetchRoute route;                           // the run's limits and transfer service
  std::uint64_t listedSize = 0;               // the new file's listed size; 0: not listed (or a packed entry)
  std::optional<std::uint64_t> maxFileBytes;  // the most the new file may be (DownloadOrder::maxBodyBytes)
  // The index (or why there is none) and the plan made during the check;
  // null: the delta fetches its index and plans itself.
  std::shared_ptr<const PreparedDelta> prepared;
};

// Runs on the download task's worker thread, inside DownloadTask::Run, before
// the whole-file attempts. Reports through the task's progress like
// Installer: states, progress figures (`size` is the number of bytes this
// delta fetches, `bytesDone` those fetched so far), and on a fallback exactly
// one log line naming the reason. Stops when `cancel` becomes true.
//
// Used when the entry lists delta sources, its md5 is a digest and the local
// copy is a regular file. Any failure (no index, a damaged index or one that
// describes another file: another md5, another length than the listed size,
// more than maxFileBytes, or more than the free space beside the target, a server that answers a range with the whole
// file, more than three quarters of the file missing, a transfer or file failure, a digest mismatch after assembly)
// ends in FellBack and the caller fetches the whole file; the target is never touched here. FellBack leaves the
// progress as it found it (state, size, figures, stored without a report): the whole file is fetched as for an entry
// that lists no delta, its body bounded by the listed size when the answer has no length.
//
// On disk: "<target>.dcw.delta", the new file being assembled followed by its
// resume record (engine/DeltaState.h). A cancel or a failed transfer keeps
// it, so the next run fetches only what is still missing; other failures
// remove it. Assembled ends with the file cut to the new file's length, made
// durable and verified against md5: the caller installs it as a plain file.
//
// Ranges: runs of missing blocks, neighbours merged, cut into pieces of at most
// 8 MiB, fetched by up to four threads at once, each one HttpTransfer with
// "Range: bytes=a-b". With `prepared` the index and the plan come from the
// check (its plan only while the old copy's identity is the one it was made
// from), and the old copy is read only for the blocks copied from it;
// otherwise a local copy of 32 MiB or more is planned in two halves on two
// threads, each with the strong hashes ahead on its share of the cores. The assembled file is digested from the bytes
// as they are written (the fetched ranges from memory, up to 16 MiB of them at once; beyond that, and what an earlier
// run assembled, read back), its MD5 and SHA-256 on threads beside the assembling one for a file of 4 MiB or more
// (engine/digest/DigestRing.h, ContentDigests.h). Memory: the index (12 bytes
// a block), the plan (8 bytes a block, one per half while planning), read
// windows, the held ranges and the digests' rings of a few MiB.
class DeltaDownload {
 public:
  enum class End {
    NotTried,   // no delta sources, no local copy, or no digest to check against
    Assembled,  // assembledPath() holds the verified new file
    FellBack,   // logged; fetch the whole file
    Cancelled,  // the cancel flag was seen; the state is kept
  };

  // The request, the progress and the flag are borrowed for the delta's life.
  DeltaDownload(const DeltaRequest& request, TaskProgress& progress, const std::atomic<bool>& cancel);

  End Run();

  // "<target>.dcw.delta".
  const std::string& assembledPath() const { return assembledPath_; }
  // The address of the plain new file the ranges came from.
  const std::string& rangesUrl() const { return rangesUrl_; }

  // Figures of a run that assembled: the bytes fetched (the index and the
  // ranges, over all runs of this delta) and the new file's length.
  std::uint64_t fetchedBytes() const { return fetchedBytes_; }
  std::uint64_t fileBytes() const { return fileBytes_; }

 private:
  struct Failure {
    std::string reason;
    bool keepState = false;
  };
  class RangeFetcher;
  // How a step of Run ended: nullopt goes on to the next step.
  using Step = std::optional<End>;

  // The index: the prepared one, or fetched from the first source that
  // gives a sound one; checked against the entry and the free space.
  Step Index(FetchedIndex* fetched);
  // Resume: the assembly file opened and locked, and what an earlier run of
  // this index assembled taken over into `state`.
  Step Resume(const FetchedIndex& fetched, File& assembly, DeltaState& state);
  // The plan over the old copy (the prepared one when it was made from this
  // copy) and the ranges still missing.
  Step Plan(const BlockIndex& index, const File& old, const DeltaState& state, std::optional<DeltaPlan>* plan,
            std::vector<ByteRange>* ranges);
  // The plan made here, reading the old copy in two halves when it is large.
  Step PlanAnew(const BlockIndex& index, const File& old, std::uint64_t oldLength, std::optional<DeltaPlan>* plan);
  // Assemble: the ranges fetched while the file is assembled in order and
  // digested; Assembled once it is verified and durable.
  End Assemble(const BlockIndex& index, const DeltaPlan& plan, std::vector<ByteRange> ranges, const File& old,
               File& assembly, DeltaState& state);
  End FellBack(const Failure& failure);
  void SetState(DownloadState state);

  const DeltaRequest& request_;
  TaskProgress& progress_;
  const std::atomic<bool>& cancel_;
  TaskReport untried_;  // the progress before the delta began, put back by FellBack
  std::string assembledPath_;
  std::string indexUrl_;
  std::string rangesUrl_;
  std::uint64_t fetchedBytes_ = 0;
  std::uint64_t fileBytes_ = 0;
};

}  // namespace updater
