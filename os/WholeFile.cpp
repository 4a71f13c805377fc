/*
 * Reads and replaces small files whole, with the content held in one string. Reading goes through
 * RegularFile, and the size recorded at its open sets the size of the buffer. Replacing writes a
 * temporary in the same directory, which takes over the path by a rename as the last step. The two
 * functions share no state.
 */
#include "os/WholeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "os/RegularFile.h"

namespace updater {

namespace {

bool Fail(std::string* error, const std::string& what, int code) {
  if (error != nullptr) *error = what + ": " + std::strerror(code);
  return false;
}

}  // namespace

std::optional<std::string> ReadWholeFile(const std::string& path, std::size_t maxBytes) {
  RegularFile file;
  if (file.Open(path) != RegularFile::OpenResult::Opened) return std::nullopt;
  // Checked before the buffer is allocated, so an oversized file costs no memory.
  if (file.identity().size > maxBytes) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(file.identity().size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const long got = file.Read(bytes.data() + done, bytes.size() - done);
    if (got < 0) return std::nullopt;
    if (got == 0) break;  // shortened meanwhile
    done += static_cast<std::size_t>(got);
  }
  // A file cut from 100 bytes to 60 during the read gives a 60-byte string.
  bytes.resize(done);
  // Grown meanwhile: what was read is not the whole file.
  char extra = 0;
  // Zero here means end of file; a further byte and a read error (negative) both give nothing.
  if (done == bytes.size() && file.Read(&extra, 1) != 0) return std::nullopt;
  return bytes;
}

bool ReplaceWholeFile(const std::string& path, std::string_view bytes, std::string* error) {
  std::string temporary = path + ".tmp-XXXXXX";
  // mkostemp writes the chosen name into the string itself, so the messages and the cleanup below
  // use the real name.
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return Fail(error, "cannot create " + temporary, errno);
  const auto abandon = [&](const std::string& what, int code) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return Fail(error, what, code);
  };
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    // A write that returns 0 sets no errno, so a full disk is reported for it.
    if (wrote <= 0) return abandon("cannot write " + temporary, wrote < 0 ? errno : ENOSPC);
    done += static_cast<std::size_t>(wrote);
  }
  if (::fchmod(fd, 0644) != 0) return abandon("cannot set the mode of " + temporary, errno);
  // Must come before the rename: otherwise a crash could leave `path` naming a file whose data had
  // not reached the disk.
  if (::fsync(fd) != 0) return abandon("cannot flush " + temporary, errno);
  // The descriptor is gone even when close fails, so `abandon`, which would close it again, cannot
  // be used from here on.
  if (::close(fd) != 0) {
    const int code = errno;
    ::unlink(temporary.c_str());
    return Fail(error, "cannot write " + temporary, code);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int code = errno;
    ::unlink(temporary.c_str());
    return Fail(error, "cannot rename over " + path, code);
  }
  return true;
}

}  // namespace updater
