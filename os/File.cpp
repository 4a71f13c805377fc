// What every system's File shares: the refusals of Open, reading a small file
// whole.
#include "os/File.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace updater {

// Unknown becomes Unreadable, for which Refuse can only fall back to EIO, so a caller that has the
// real error number needs to pass it along.
std::optional<File::OpenResult> File::RefusalOf(PathKind kind) {
  switch (kind) {
    case PathKind::Missing:
      return OpenResult::Missing;
    case PathKind::SymbolicLink:
      return OpenResult::SymbolicLink;
    case PathKind::Directory:
      return OpenResult::Directory;
    case PathKind::Other:
      return OpenResult::NotRegular;
    case PathKind::Unknown:
      return OpenResult::Unreadable;
    case PathKind::Regular:
      break;
  }
  return std::nullopt;
}

// A `number` of 0 is replaced by the one that stands for `result`. errno is set last, because
// building the SystemError handles strings and may change it.
File::OpenResult File::Refuse(OpenResult result, int number) {
  if (number == 0) {
    number = result == OpenResult::Missing        ? ENOENT
             : result == OpenResult::SymbolicLink ? ELOOP
             : result == OpenResult::Directory    ? EISDIR
             : result == OpenResult::NotRegular   ? EINVAL
                                                  : EIO;
  }
  // The system's words for EINVAL would speak of an invalid argument, so the reason is spelled out
  // here.
  error_ = result == OpenResult::NotRegular ? SystemError(FileOperation::Open, path_, number, "not a regular file")
                                            : ErrorOf(FileOperation::Open, number);
  errno = number;
  return result;
}

std::string ShortReasonOf(const SystemError& error) {
  switch (error.operation()) {
    case FileOperation::Open:
      return "cannot open: " + error.reason();
    case FileOperation::Read:
      return "cannot read: " + error.reason();
    default:
      return error.reason();
  }
}

WholeFileRead ReadWholeFile(const std::string& path, std::size_t maxBytes, std::string* content,
                            std::optional<SystemError>* error) {
  content->clear();
  const auto unreadable = [&](SystemError why) {
    content->clear();
    errno = why.number();
    if (error != nullptr) *error = std::move(why);
    return WholeFileRead::Unreadable;
  };
  const auto refused = [&](int number, std::string reason) {
    return unreadable(SystemError(FileOperation::LookAt, path, number, std::move(reason)));
  };
  const auto tooLarge = [&] { return refused(EFBIG, "larger than " + std::to_string(maxBytes) + " bytes"); };
  File file;
  switch (file.Open(path, File::Access::Read)) {
    case File::OpenResult::Opened:
      break;
    case File::OpenResult::Missing:
      // `error` stays untouched here: a missing file is an answer of its own, not a failure to
      // explain.
      return WholeFileRead::Missing;
    case File::OpenResult::SymbolicLink:
      return refused(ELOOP, "a symbolic link");
    case File::OpenResult::Directory:
    case File::OpenResult::NotRegular:
      return refused(EINVAL, "not a regular file");
    case File::OpenResult::Unreadable:
      return unreadable(file.error());
  }
  // Checked before the buffer is sized, so a file already too large costs no memory.
  if (file.identity().size > maxBytes) return tooLarge();
  // The size it had when opened, then whatever it has grown by meanwhile, up
  // to the limit.
  content->resize(static_cast<std::size_t>(file.identity().size) + 1);
  std::size_t done = 0;
  for (;;) {
    const Result<std::size_t> got = file.Read(content->data() + done, content->size() - done);
    if (!got) return unreadable(got.error());
    done += *got;
    // File::Read comes back short only at the end, so room left in the buffer proves the file
    // complete; the spare byte lets a file of unchanged size finish in one pass.
    if (done < content->size()) break;
    if (done > maxBytes) return tooLarge();
    // With a limit of 25, a file of 10 bytes that grows to 30 is read into buffers of 11, 22 and
    // 26 bytes; the 26th byte proves it too large.
    content->resize(std::min(content->size() * 2, maxBytes + 1));
  }
  content->resize(done);
  return WholeFileRead::Read;
}

}  // namespace updater
