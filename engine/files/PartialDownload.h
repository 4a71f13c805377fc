// The partial download file `<target>.dcw`: 32 header bytes (the manifest's
// md5 text, cut or padded with zero bytes to 32; recognised again without
// regard to ASCII case), then the body received so far. Written by the
// download (engine/fetch/DownloadTask.h), read by the space check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "os/File.h"
#include "os/TemporaryFile.h"

namespace updater {

inline constexpr std::size_t kPartialHeaderBytes = 32;

// The 32 header bytes that mark a partial download of `md5`.
std::string PartialHeaderFor(const std::string& md5);

// When the partial download file at `partialPath` (opened only as a regular
// file, never through a link) carries the header of `md5`, the number of
// body bytes it holds. Any thread.
std::optional<std::uint64_t> HeldPartialBody(const std::string& partialPath, const std::string& md5);

// The body bytes `<localPath>.dcw` holds for a download of `md5`; 0 when it
// is missing, not a regular file, or belongs to another md5.
std::uint64_t HeldPartialBytes(const std::string& localPath, const std::string& md5);

// Removes the partial download of the target at `localPath` (every file of
// it: `<localPath>.dcw`), once the target holds the new file or is found
// current and nothing will continue it. Ok when nothing of it is left, also
// when there was none; otherwise the removal's error. Never follows a link
// (a link in its place is removed as a link). Any thread.
[[nodiscard]] Status RemovePartialDownload(const std::string& localPath);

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

// Removes the header of a complete partial download file: its body is copied
// into a TemporaryFile `<partial>.body-XXXXXX` beside it (in the kernel where
// the file system allows), which is made durable and then renamed over the
// partial download file. The directory is not synced here: the install or
// the expansion that follows renames in the same directory and syncs it,
// which makes both renames durable. A crash leaves either the file with its
// header or the bare body, never a mix. The copy is removed unless
// it was committed. One thread; the partial download file stays open (and
// unchanged) from Make to Commit.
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
