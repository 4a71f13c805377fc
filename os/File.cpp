// What every system's File shares: the refusals of Open, reading a small file
// whole.
#include "os/File.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace updater {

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

WholeFileRead ReadWholeFile(const std::string& path, std::size_t maxBytes, std::string* content,
                            std::string* error) {
  // Cleared before the open, so a Missing result leaves it empty too; the error text is written
  // only for Unreadable.
  content->clear();
  const auto unreadable = [&](std::string reason) {
    content->clear();
    if (error != nullptr) *error = std::move(reason);
    return WholeFileRead::Unreadable;
  };
  const auto tooLarge = [&] { return unreadable("larger than " + std::to_string(maxBytes) + " bytes"); };
  File file;
  switch (file.Open(path, File::Access::Read)) {
    case File::OpenResult::Opened:
      break;
    case File::OpenResult::Missing:
      return WholeFileRead::Missing;
    case File::OpenResult::SymbolicLink:
      return unreadable("a symbolic link");
    case File::OpenResult::Directory:
    case File::OpenResult::NotRegular:
      return unreadable("not a regular file");
    case File::OpenResult::Unreadable:
      return unreadable(std::string("cannot open: ") + std::strerror(file.error()));
  }
  // Refused before the buffer is sized, so a huge file costs no memory.
  if (file.identity().size > maxBytes) return tooLarge();
  // The size it had when opened, then whatever it has grown by meanwhile, up
  // to the limit.
  content->resize(static_cast<std::size_t>(file.identity().size) + 1);
  // Read comes up short only at the end of the file, so a buffer left partly empty proves that
  // everything is in. That is why it starts one byte larger than the file: with 10 bytes on disk
  // it holds 11, the first Read returns 10 and the loop ends.
  std::size_t done = 0;
  for (;;) {
    const std::optional<std::size_t> got = file.Read(content->data() + done, content->size() - done);
    if (!got) return unreadable(std::string("cannot read: ") + std::strerror(errno));
    done += *got;
    if (done < content->size()) break;
    if (done > maxBytes) return tooLarge();
    // The cap of maxBytes + 1 keeps room for the one extra byte that shows a file is too long:
    // with a limit of 100, done reaching 101 is refused above.
    content->resize(std::min(content->size() * 2, maxBytes + 1));
  }
  content->resize(done);
  return WholeFileRead::Read;
}

}  // namespace updater
