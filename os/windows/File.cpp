#include "os/File.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <random>
#include <utility>

#include "os/FileFaults.h"
#include "os/windows/SystemError.h"
#include "os/windows/WideText.h"

namespace updater {

namespace {

// Readers and writers of ours never keep the game (or another reader) from
// opening, renaming or deleting the file.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Write's position for a file opened to append: the end, whatever it is.
constexpr std::uint64_t kAtEnd = std::numeric_limits<std::uint64_t>::max();
// One ReadFile or WriteFile moves at most this much.
constexpr std::size_t kLargestCall = 1u << 30;
// 100 ns intervals between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kEpochDifference = 116444736000000000;

HANDLE Handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Rebases to 1970, then scales: 116444736010000000 is 10000000 intervals past the epoch, so
// 1000000000 ns, one second.
std::int64_t Nanoseconds(std::int64_t fileTime) { return (fileTime - kEpochDifference) * 100; }

std::int64_t Nanoseconds(const FILETIME& time) {
  return Nanoseconds(
      static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime));
}

struct HandleInfo {
  DWORD attributes = 0;
  FileIdentity identity;
};

// Fills info from an open handle, so the answer describes that very file even if its path is
// renamed meanwhile. On failure the caller can still read the reason from GetLastError.
bool Inspect(HANDLE handle, HandleInfo& info) {
  BY_HANDLE_FILE_INFORMATION file{};
  if (!GetFileInformationByHandle(handle, &file)) return false;
  info.attributes = file.dwFileAttributes;
  info.identity.device = file.dwVolumeSerialNumber;
  info.identity.inode = (static_cast<std::uint64_t>(file.nFileIndexHigh) << 32) | file.nFileIndexLow;
  info.identity.size = (static_cast<std::uint64_t>(file.nFileSizeHigh) << 32) | file.nFileSizeLow;
  info.identity.modifiedNs = Nanoseconds(file.ftLastWriteTime);
  FILE_BASIC_INFO basic{};
  // The change time comes from a second query; where that fails, the last write time stands in, so
  // the field is still filled.
  info.identity.changedNs = GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)
                                ? Nanoseconds(basic.ChangeTime.QuadPart)
                                : info.identity.modifiedNs;
  return true;
}

bool IsMissingError(DWORD code) {
  // An invalid name or an absent drive also means nothing can be there, so these count as a
  // missing file rather than as an error.
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME ||
         code == ERROR_BAD_NETPATH || code == ERROR_INVALID_DRIVE || code == ERROR_DIRECTORY;
}

PathKind KindOf(DWORD attributes) {
  // Must come first: a junction carries the directory bit as well and would otherwise pass for a
  // real directory.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return PathKind::SymbolicLink;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return PathKind::Directory;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return PathKind::Other;
  return PathKind::Regular;
}

OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED at{};
  // The offset travels in two 32-bit halves: 0x100000005 becomes Offset 5 and OffsetHigh 1.
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

// Reads at `offset` (kAtEnd is never a read position); moves the file's
// own position, which File does not use.
Result<std::size_t> ReadAtOffset(HANDLE handle, const std::string& path, std::uint64_t offset, void* data,
                                 std::size_t size) {
  auto* bytes = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < size) {
    if (std::optional<SystemError> fault = windows::InjectedFault(FileCall::Read, FileOperation::Read, path))
      return *fault;
    OVERLAPPED at = At(offset + done);
    DWORD got = 0;
    const DWORD wanted = static_cast<DWORD>(std::min(size - done, kLargestCall));
    if (!ReadFile(handle, bytes + done, wanted, &got, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return windows::LastError(FileOperation::Read, path);
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

// Windows' locks are mandatory for the bytes they cover: the lock is taken on
// the last possible byte, never data, so it keeps out only another locker
// (as flock does) and never a reader or writer of the file's content.
OVERLAPPED LockByte() { return At(0xFFFFFFFFFFFFFFFEull); }

Status WriteAtOffset(HANDLE handle, const std::string& path, std::uint64_t offset, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    if (std::optional<SystemError> fault = windows::InjectedFault(FileCall::Write, FileOperation::Write, path))
      return *fault;
    OVERLAPPED at = offset == kAtEnd ? At(0xFFFFFFFFFFFFFFFFull) : At(offset);
    DWORD wrote = 0;
    const DWORD wanted = static_cast<DWORD>(std::min(size, kLargestCall));
    if (!WriteFile(handle, bytes, wanted, &wrote, &at)) return windows::LastError(FileOperation::Write, path);
    if (wrote == 0) return SystemError::FromErrno(FileOperation::Write, path, errno = ENOSPC);
    bytes += wrote;
    size -= wrote;
    if (offset != kAtEnd) offset += wrote;
  }
  return {};
}

// Takes the lock of LockByte, waiting for it or not. Held by another while
// not waiting: EWOULDBLOCK, with the system's words.
Status LockHandle(HANDLE handle, const std::string& path, bool wait) {
  if (std::optional<SystemError> fault = windows::InjectedFault(FileCall::Lock, FileOperation::Lock, path))
    return *fault;
  OVERLAPPED lockByte = LockByte();
  const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  if (LockFileEx(handle, flags, 0, 1, 0, &lockByte)) return {};
  const DWORD code = GetLastError();
  const SystemError error = windows::ErrorOf(FileOperation::Lock, path, code);
  if (wait || (code != ERROR_LOCK_VIOLATION && code != ERROR_IO_PENDING)) return error;
  errno = EWOULDBLOCK;
  return SystemError(FileOperation::Lock, path, EWOULDBLOCK, error.reason());
}

SystemError EndsEarly(const std::string& path) {
  errno = EIO;
  return SystemError(FileOperation::Read, path, EIO, "the file ends early");
}

}  // namespace

PathKind LookAtPath(const std::string& path, FileIdentity* identity, int* error) {
  const windows::ScopedHandle handle(CreateFileW(windows::WidePath(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll,
                                                 nullptr, OPEN_EXISTING,
                                                 FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.valid()) {
    const DWORD code = GetLastError();
    if (IsMissingError(code)) return PathKind::Missing;
    if (error != nullptr) *error = windows::ErrnoOf(code);
    return PathKind::Unknown;
  }
  HandleInfo info;
  const bool inspected = Inspect(handle.get(), info);
  const DWORD code = GetLastError();
  const DWORD type = GetFileType(handle.get());
  if (!inspected) {
    if (error != nullptr) *error = windows::ErrnoOf(code);
    return PathKind::Unknown;
  }
  PathKind kind = KindOf(info.attributes);
  if (kind == PathKind::Regular && type != FILE_TYPE_DISK) kind = PathKind::Other;
  if (kind == PathKind::Regular && identity != nullptr) *identity = info.identity;
  return kind;
}

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, kClosed)),
      position_(other.position_),
      path_(std::move(other.path_)),
      error_(other.error_),
      identity_(other.identity_) {}

File& File::operator=(File&& other) noexcept {
  std::swap(handle_, other.handle_);
  std::swap(path_, other.path_);
  position_ = other.position_;
  error_ = other.error_;
  identity_ = other.identity_;
  return *this;
}

SystemError File::ErrorOf(FileOperation operation, int number) const {
  return SystemError::FromErrno(operation, path_, number);
}

Status File::Close() {
  if (handle_ == kClosed) return {};
  if (CloseHandle(Handle(std::exchange(handle_, kClosed)))) return {};
  return windows::LastError(FileOperation::Write, path_);
}

File::OpenResult File::Open(const std::string& path, Access access) {
  (void)Close();
  path_ = path;
  error_ = SystemError(FileOperation::Open, {}, 0, {});
  position_ = 0;
  identity_ = FileIdentity{};
  FileIdentity looked;
  if (access == Access::Read) {
    int looking = 0;
    if (const std::optional<OpenResult> refused = RefusalOf(LookAtPath(path, &looked, &looking)))
      return Refuse(*refused, looking);
  }
  if (std::optional<SystemError> fault = windows::InjectedFault(FileCall::Open, FileOperation::Open, path)) {
    error_ = *fault;
    errno = fault->number();
    return OpenResult::Unreadable;
  }
  DWORD desired = GENERIC_READ;
  DWORD disposition = OPEN_EXISTING;
  DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  switch (access) {
    case Access::Read:
      break;
    case Access::ReadWrite:
      desired = GENERIC_READ | GENERIC_WRITE;
      break;
    case Access::ReadWriteCreate:
      desired = GENERIC_READ | GENERIC_WRITE;
      disposition = OPEN_ALWAYS;
      break;
    case Access::Append:
      desired = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
      disposition = OPEN_ALWAYS;
      position_ = kAtEnd;
      break;
    case Access::ReadFollowing:
    case Access::ReadStream:
      flags = FILE_ATTRIBUTE_NORMAL;
      break;
  }
  // DELETE access lets a file we hold be renamed over another (TemporaryFile).
  if (access == Access::ReadWrite || access == Access::ReadWriteCreate) desired |= DELETE;
  HANDLE handle =
      CreateFileW(windows::WidePath(path).c_str(), desired, kShareAll, nullptr, disposition, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED && (desired & DELETE) != 0) {
    desired &= ~static_cast<DWORD>(DELETE);
    handle = CreateFileW(windows::WidePath(path).c_str(), desired, kShareAll, nullptr, disposition, flags, nullptr);
  }
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (IsMissingError(code)) return Refuse(OpenResult::Missing, ENOENT);
    if (code == ERROR_ACCESS_DENIED) {
      // Opening a directory as a file is refused with "access denied".
      const DWORD attributes = GetFileAttributesW(windows::WidePath(path).c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
          (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return Refuse(OpenResult::Directory, EISDIR);
      }
    }
    error_ = windows::ErrorOf(FileOperation::Open, path, code);
    return OpenResult::Unreadable;
  }
  handle_ = reinterpret_cast<std::intptr_t>(handle);
  const DWORD type = GetFileType(handle);
  HandleInfo info;
  if (type == FILE_TYPE_DISK && !Inspect(handle, info)) {
    const DWORD code = GetLastError();
    (void)Close();
    error_ = windows::ErrorOf(FileOperation::Open, path, code);
    return OpenResult::Unreadable;
  }
  const bool following = access == Access::ReadFollowing || access == Access::ReadStream;
  if (!following && (info.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    (void)Close();
    return Refuse(OpenResult::SymbolicLink, ELOOP);
  }
  const bool directory = (info.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool regular = type == FILE_TYPE_DISK && !directory;
  const bool replaced =
      access == Access::Read && (info.identity.device != looked.device || info.identity.inode != looked.inode);
  if (directory || (!regular && access != Access::ReadStream) || replaced) {
    (void)Close();
    return directory ? Refuse(OpenResult::Directory, EISDIR) : Refuse(OpenResult::NotRegular, EINVAL);
  }
  identity_ = info.identity;
  return OpenResult::Opened;
}

Status File::CreateTemporary(std::string& pattern) {
  (void)Close();
  path_ = pattern;
  error_ = SystemError(FileOperation::Open, {}, 0, {});
  position_ = 0;
  identity_ = FileIdentity{};
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  constexpr std::size_t kRandom = 6;
  if (pattern.size() < kRandom || pattern.compare(pattern.size() - kRandom, kRandom, "XXXXXX") != 0) {
    error_ = SystemError::FromErrno(FileOperation::Open, pattern, errno = EINVAL);
    return error_;
  }
  if (std::optional<SystemError> fault = windows::InjectedFault(FileCall::Open, FileOperation::Open, pattern)) {
    error_ = *fault;
    errno = fault->number();
    return error_;
  }
  std::random_device source;
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (std::size_t i = pattern.size() - kRandom; i < pattern.size(); ++i) pattern[i] = kLetters[pick(source)];
    const HANDLE handle = CreateFileW(windows::WidePath(pattern).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                      kShareAll, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      path_ = pattern;
      handle_ = reinterpret_cast<std::intptr_t>(handle);
      return {};
    }
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  path_ = pattern;
  error_ = windows::LastError(FileOperation::Open, pattern);
  return error_;
}

Status File::TryLock() {
  const Status locked = LockHandle(Handle(handle_), path_, /*wait=*/false);
  if (!locked) error_ = locked.error();
  return locked;
}

Status File::Lock() {
  const Status locked = LockHandle(Handle(handle_), path_, /*wait=*/true);
  if (!locked) error_ = locked.error();
  return locked;
}

Result<std::uint64_t> File::Size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(Handle(handle_), &size)) return windows::LastError(FileOperation::LookAt, path_);
  return static_cast<std::uint64_t>(size.QuadPart);
}

Result<unsigned> File::Permissions() const {
  // No permission bits: a read-only file shows as 0444, any other as 0644.
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(Handle(handle_), FileBasicInfo, &basic, sizeof basic))
    return windows::LastError(FileOperation::LookAt, path_);
  return (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444u : 0644u;
}

Status File::SetPermissions(unsigned) {
  // Nothing to set: Windows decides who may run or change a file by its
  // access lists, which the updater leaves as the directory gives them.
  return {};
}

Result<std::size_t> File::Read(void* data, std::size_t size) {
  const Result<std::size_t> got = ReadAtOffset(Handle(handle_), path_, position_, data, size);
  if (got) position_ += *got;
  return got;
}

Status File::Write(const void* data, std::size_t size) {
  if (Status written = WriteAtOffset(Handle(handle_), path_, position_, data, size); !written) return written;
  if (position_ != kAtEnd) position_ += size;
  return {};
}

Result<std::size_t> File::ReadAt(std::uint64_t offset, void* data, std::size_t size) const {
  return ReadAtOffset(Handle(handle_), path_, offset, data, size);
}

Status File::ReadExactlyAt(std::uint64_t offset, void* data, std::size_t size) const {
  const Result<std::size_t> got = ReadAt(offset, data, size);
  if (!got) return got.status();
  if (*got != size) return EndsEarly(path_);
  return {};
}

Status File::WriteAt(std::uint64_t offset, const void* data, std::size_t size) {
  return WriteAtOffset(Handle(handle_), path_, offset, data, size);
}

Status File::SeekToEnd() {
  if (position_ == kAtEnd) return {};
  const Result<std::uint64_t> size = Size();
  if (!size) return size.status();
  position_ = *size;
  return {};
}

Status File::Truncate(std::uint64_t length) {
  if (std::optional<SystemError> fault = windows::InjectedFault(FileCall::Truncate, FileOperation::Truncate, path_))
    return *fault;
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
  if (SetFileInformationByHandle(Handle(handle_), FileEndOfFileInfo, &end, sizeof end)) return {};
  return windows::LastError(FileOperation::Truncate, path_);
}

Status File::CopyFrom(const File& from, std::uint64_t fromOffset, std::uint64_t toOffset, std::uint64_t length,
                      std::size_t bufferBytes) {
  std::unique_ptr<char[]> buffer;
  for (std::uint64_t copied = 0; copied < length;) {
    if (!buffer) buffer = std::make_unique_for_overwrite<char[]>(bufferBytes);
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(length - copied, bufferBytes));
    if (Status read = from.ReadExactlyAt(fromOffset + copied, buffer.get(), piece); !read) return read;
    if (Status written = WriteAt(toOffset + copied, buffer.get(), piece); !written) return written;
    copied += piece;
  }
  return {};
}

void File::AdviseSequential() {}

void File::StartWriteOut(std::uint64_t, std::uint64_t) {}

Status File::Sync() {
  if (std::optional<SystemError> fault = windows::InjectedFault(FileCall::Sync, FileOperation::Sync, path_))
    return *fault;
  if (FlushFileBuffers(Handle(handle_))) return {};
  return windows::LastError(FileOperation::Sync, path_);
}

}  // namespace updater
