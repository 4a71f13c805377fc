// The partial download of `<target>`, in one of two layouts:
//
//   body first (written by this version):
//     <target>.dcw      the body received so far, from its first byte
//     <target>.dcw.md5  its record: 32 bytes, the manifest's md5 text cut or
//                       padded with zero bytes to 32 (PartialHeaderFor)
//   header first (written by earlier versions, still continued):
//     <target>.dcw      those 32 bytes, then the body received so far
//
// A record names the download whatever the `.dcw` holds; without one, the
// `.dcw` is read as header first. md5 texts are recognised again without
// regard to ASCII case. The record is written before the first body byte
// and removed only once the `.dcw` is gone, so a body-first `.dcw` is never
// found without it (short of a crash that loses writes, which the digest
// check catches). Written by the download (engine/fetch/DownloadTask.h),
// read by the space check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "os/File.h"
#include "os/TemporaryFile.h"

namespace updater {

inline constexpr std::size_t kPartialHeaderBytes = 32;

// The 32 bytes that name a partial download of `md5` (record or header).
std::string PartialHeaderFor(const std::string& md5);

// `<partialPath>.md5`.
std::string PartialRecordPath(const std::string& partialPath);

// What a partial download file holds for a download of some md5.
struct HeldPartial {
  std::uint64_t bytes = 0;   // body bytes held
  bool headerFirst = false;  // the earlier layout: the body starts after the header
  std::uint64_t bodyOffset() const { return headerFirst ? kPartialHeaderBytes : 0; }
};

// When the partial download at `partialPath` (its files opened only as
// regular files, never through a link) is one of `md5`: what it holds. A
// record of another md5, or a header of another without a record: nothing.
// Any thread.
std::optional<HeldPartial> HeldPartialBody(const std::string& partialPath, const std::string& md5);

// The body bytes `<localPath>.dcw` holds for a download of `md5`; 0 when it
// is missing, not a regular file, or belongs to another md5.
std::uint64_t HeldPartialBytes(const std::string& localPath, const std::string& md5);

// Writes the record naming a download of `md5` at `<partialPath>.md5`
// (never through a link; not synced: a lost record only costs a fresh
// download). The failed call's error otherwise.
[[nodiscard]] Status WritePartialRecord(const std::string& partialPath, const std::string& md5);

// Removes the partial download file, then its record.
void DropPartialDownload(const std::string& partialPath);

// Removes the record once its partial download file is gone (installed,
// or removed by the install).
void ForgetPartialRecordIfDone(const std::string& partialPath);

// Removes the partial download of the target at `localPath` (every file of
// it: `<localPath>.dcw` and its record), once the target holds the new file
// or is found current and nothing will continue it. Ok when nothing of it is
// left, also when there was none; otherwise the first removal's error (the
// rest is still tried). Never follows a link (a link in its place is
// removed as a link). Any thread.
[[nodiscard]] Status RemovePartialDownload(const std::string& localPath);

// Removes everything a download of the target at `localPath` keeps beside
// it: the partial download (RemovePartialDownload) and the delta update being
// assembled (`<localPath>.dcw.delta`, engine/fetch/DeltaDownload.h). Ok when
// nothing is left; otherwise the first failure (both are tried). Any thread.
[[nodiscard]] Status RemoveDownloadsOf(const std::string& localPath);

// The partial download file opened read-write (never through a symbolic
// link), made when missing with `create`, and locked against a second writer
// (another updater on the same directory); not open when it cannot be, and
// then its error() tells why (the open's error, or the lock's: EWOULDBLOCK
// while another updater holds it). `notOurs` tells a file the updater must
// leave alone (a link, a FIFO, a device or a directory in its place, or one
// another updater holds) from one that a call failed on.
struct PartialFile {
  File file;
  bool notOurs = false;
};
PartialFile OpenPartialFile(const std::string& partialPath, bool create);

// Removes the header of a complete header-first partial download file (only
// those an earlier version left: a body-first one is installed as it is):
// its body is copied into a TemporaryFile `<partial>.body-XXXXXX` beside it
// (in the kernel where the file system allows), which is made durable and
// then renamed over the partial download file. The directory is not synced
// here: the install or the expansion that follows renames in the same
// directory and syncs it, which makes both renames durable. A crash leaves
// either the file with its header or the bare body, never a mix. The copy is
// removed unless it was committed. One thread; the partial download file
// stays open (and unchanged) from Make to Commit.
class HeaderlessCopy {
 public:
  explicit HeaderlessCopy(std::string partialPath);

  // Copies the body of the open partial download file `partial` and makes
  // the copy durable (while the caller finishes the digest). The failed
  // call's error when anything fails; a copy whose length is not the body's
  // fails as a write of the copy (EIO).
  [[nodiscard]] Status Make(const File& partial);

  // Puts the copy in place of the partial download file, with the partial
  // download file's permission bits.
  [[nodiscard]] Status Commit();

  void Discard() { copy_.Discard(); }

 private:
  std::string partialPath_;
  TemporaryFile copy_;
  unsigned permissions_ = 0644;
};

}  // namespace updater
