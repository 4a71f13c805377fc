/*
 * Finds, names, opens and removes partial downloads in both layouts. HeldPartialBody tells the
 * layouts apart by whether a record exists, so the record's presence matters as much as its
 * content, and the functions that write or remove files keep to an order that leaves a readable
 * state after a stop in between. HeaderlessCopy turns the header-first layout into a bare body in
 * two steps, Make and then Commit, so the slow copying and syncing is over before the rename.
 */
#include "engine/files/PartialDownload.h"

#include <algorithm>
#include <cerrno>

#include "engine/digest/Md5Digest.h"
#include "os/FileSystem.h"

namespace updater {

namespace {

// The copy's buffer, where the kernel cannot copy between the files.
constexpr std::size_t kCopyBufferBytes = 1u << 20;
// The header removal asks for its copy to be written out after each window
// of this size, so that making it durable at the end waits for little.
constexpr std::uint64_t kCopyWindowBytes = 64u << 20;

}  // namespace

std::string PartialHeaderFor(const std::string& md5) {
  std::string header = md5.substr(0, kPartialHeaderBytes);
  // A shorter text is padded, so the result is 32 bytes for any input: 30 characters gain two zero
  // bytes, and an empty text becomes 32 of them.
  header.resize(kPartialHeaderBytes, '\0');
  return header;
}

std::string PartialRecordPath(const std::string& partialPath) { return partialPath + ".md5"; }

std::optional<HeldPartial> HeldPartialBody(const std::string& partialPath, const std::string& md5) {
  const std::string expected = PartialHeaderFor(md5);
  std::string header(kPartialHeaderBytes, '\0');
  File record;
  switch (record.Open(PartialRecordPath(partialPath), File::Access::Read)) {
    case File::OpenResult::Opened: {
      // The size must be exact: a record cut short by a crash, or one with more after the 32
      // bytes, names no download.
      if (record.identity().size != kPartialHeaderBytes ||
          !record.ReadExactlyAt(0, header.data(), kPartialHeaderBytes) || !SameDigest(header, expected)) {
        return std::nullopt;
      }
      File body;
      if (body.Open(partialPath, File::Access::Read) != File::OpenResult::Opened) return std::nullopt;
      return HeldPartial{body.identity().size, false};
    }
    case File::OpenResult::Missing:
      break;
    default:
      return std::nullopt;  // a link or a directory in the record's place: nothing of it is ours
  }
  // Without a record the first 32 bytes must name the download themselves, and they are not
  // counted as body: a file of 1000 bytes holds 968 here, but all 1000 when a matching record
  // exists. A file of exactly 32 bytes is a valid partial download with an empty body.
  File file;
  if (file.Open(partialPath, File::Access::Read) != File::OpenResult::Opened) return std::nullopt;
  const std::uint64_t size = file.identity().size;
  if (size < kPartialHeaderBytes || !file.ReadExactlyAt(0, header.data(), kPartialHeaderBytes) ||
      !SameDigest(header, expected)) {
    return std::nullopt;
  }
  return HeldPartial{size - kPartialHeaderBytes, true};
}

Status WritePartialRecord(const std::string& partialPath, const std::string& md5) {
  File record;
  if (record.Open(PartialRecordPath(partialPath), File::Access::ReadWriteCreate) != File::OpenResult::Opened) {
    errno = record.error().number();
    return record.error();
  }
  const Result<std::uint64_t> size = record.Size();
  if (!size) return size.status();
  // Emptied before writing so that nothing of an older, longer record stays behind the new 32
  // bytes. A stop between the two steps leaves an empty record, which HeldPartialBody takes as
  // nothing held.
  if (*size != 0) {
    if (Status truncated = record.Truncate(0); !truncated) return truncated;
  }
  const std::string header = PartialHeaderFor(md5);
  if (Status written = record.Write(header.data(), header.size()); !written) return written;
  return record.Close();
}

void DropPartialDownload(const std::string& partialPath) {
  // The body goes first: a stop in between leaves a lone record, which counts as nothing held. The
  // other way round, a body-first file would be left without its record and be read as header
  // first.
  FileSystem::RemoveFile(partialPath);
  FileSystem::RemoveFile(PartialRecordPath(partialPath));
}

void ForgetPartialRecordIfDone(const std::string& partialPath) {
  FileIdentity identity;
  // Only a path known to be missing counts; while anything else is there, the record stays, since
  // it tells how to read the file.
  if (LookAtPath(partialPath, &identity) == PathKind::Missing) FileSystem::RemoveFile(PartialRecordPath(partialPath));
}

PartialFile OpenPartialFile(const std::string& partialPath, bool create) {
  PartialFile partial;
  const File::OpenResult opened =
      partial.file.Open(partialPath, create ? File::Access::ReadWriteCreate : File::Access::ReadWrite);
  if (opened != File::OpenResult::Opened) {
    partial.notOurs = opened == File::OpenResult::SymbolicLink || opened == File::OpenResult::Directory ||
                      opened == File::OpenResult::NotRegular;
    return partial;
  }
  if (const Status locked = partial.file.TryLock(); !locked) {
    // The file is closed whatever the lock's error was, but only a lock held elsewhere makes it
    // not ours; another error is a failed call.
    const int number = locked.error().number();
    partial.notOurs = number == EWOULDBLOCK || number == EAGAIN;
    (void)partial.file.Close();
  }
  return partial;
}

HeaderlessCopy::HeaderlessCopy(std::string partialPath) : partialPath_(std::move(partialPath)) {}

Status HeaderlessCopy::Make(const File& partial) {
  const Result<std::uint64_t> size = partial.Size();
  if (!size) return size.status();
  const Result<unsigned> permissions = partial.Permissions();
  if (!permissions) return permissions.status();
  if (*size < kPartialHeaderBytes) {
    errno = EIO;
    return SystemError(FileOperation::Read, partial.path(), EIO, "the file ends early");
  }
  permissions_ = *permissions;
  const std::uint64_t body = *size - kPartialHeaderBytes;
  if (Status created = copy_.Create(partialPath_, ".body-"); !created) return created;
  File& copy = copy_.file();
  // Given its bits before the sync, so that Commit finds nothing left to write.
  if (Status given = copy.SetPermissions(permissions_); !given) return given;
  // Offsets in the source run 32 bytes ahead of those in the copy. A body of 150 MiB goes in
  // windows of 64, 64 and 22 MiB; an empty body skips the loop and still gives a synced, empty
  // copy that can be committed.
  for (std::uint64_t done = 0; done < body;) {
    const std::uint64_t window = std::min<std::uint64_t>(body - done, kCopyWindowBytes);
    if (Status copied = copy.CopyFrom(partial, kPartialHeaderBytes + done, done, window, kCopyBufferBytes); !copied)
      return copied;
    copy.StartWriteOut(done, window);
    done += window;
  }
  if (Status synced = copy.Sync(); !synced) return synced;
  const Result<std::uint64_t> copied = copy.Size();
  if (!copied) return copied.status();
  if (*copied == body) return {};
  errno = EIO;
  return SystemError(FileOperation::Write, copy.path(), EIO, "the copy is not as long as the body");
}

Status HeaderlessCopy::Commit() { return copy_.CommitBeforeAnother(permissions_); }

Status RemovePartialDownload(const std::string& localPath) {
  const std::string partialPath = localPath + ".dcw";
  const Status body = FileSystem::RemoveFile(partialPath);
  const Status record = FileSystem::RemoveFile(PartialRecordPath(partialPath));
  // Both removals have been tried by now; if both failed, the body's error is the one reported.
  return body ? record : body;
}

Status RemoveDownloadsOf(const std::string& localPath) {
  const Status partial = RemovePartialDownload(localPath);
  const Status delta = FileSystem::RemoveFile(localPath + ".dcw.delta");
  return partial ? delta : partial;
}

std::uint64_t HeldPartialBytes(const std::string& localPath, const std::string& md5) {
  const std::optional<HeldPartial> held = HeldPartialBody(localPath + ".dcw", md5);
  // 0 stands both for no usable partial download and for one whose body is still empty;
  // HeldPartialBody tells them apart.
  return held ? held->bytes : 0;
}

}  // namespace updater
