/*
 * Reads a small file whole into memory under a size limit, and replaces one by way of a temporary
 * in the same directory. Both paths hold their descriptor in an OpenFile, so an early return
 * closes it. A write goes through in a fixed order: content, fsync, close, rename, directory sync;
 * the rename comes only after the content is known to be on disk.
 */
#include "os/StateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace updater {

namespace {

std::string Reason(const std::string& what, int code) { return what + ": " + std::strerror(code); }

class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile() {
    if (fd_ >= 0) close(fd_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the close's own result.
  bool Close() {
    const int fd = fd_;
    // Forgotten before closing, so the destructor does not close the number again after another
    // thread has been given it.
    fd_ = -1;
    return close(fd) == 0;
  }

 private:
  int fd_;
};

// Makes a rename in the directory durable, as far as it can: failures are ignored. "a/b" syncs
// "a", "/b" syncs "/", and "b" syncs ".".
void SyncDirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  OpenFile fd(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) fsync(fd.get());
}

}  // namespace

StateFile::ReadResult StateFile::Read(const std::string& path, std::size_t maxBytes, std::string* content,
                                      std::string* error) {
  content->clear();
  OpenFile file(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno == ENOENT) return ReadResult::Missing;
    *error = errno == ELOOP ? "a symbolic link" : Reason("cannot open", errno);
    return ReadResult::Unreadable;
  }
  struct stat status {};
  if (fstat(file.get(), &status) != 0) {
    *error = Reason("cannot read", errno);
    return ReadResult::Unreadable;
  }
  if (!S_ISREG(status.st_mode)) {
    *error = "not a regular file";
    return ReadResult::Unreadable;
  }
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(file.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = Reason("cannot read", errno);
      return ReadResult::Unreadable;
    }
    if (got == 0) break;
    // Checked before appending, so `content` never exceeds the limit. With a limit of 4096, a file
    // of 4096 bytes passes; one of 4097 is refused at the read that brings the last byte.
    if (content->size() + static_cast<std::size_t>(got) > maxBytes) {
      *error = "larger than " + std::to_string(maxBytes) + " bytes";
      content->clear();
      return ReadResult::Unreadable;
    }
    content->append(buffer, static_cast<std::size_t>(got));
  }
  return ReadResult::Read;
}

bool StateFile::WriteAtomically(const std::string& path, const std::string& content, std::string* error) {
  // mkostemp replaces the X's in this string, which afterwards holds the real name for the
  // messages, unlink and rename.
  std::string temporary = path + ".tmp-XXXXXX";
  OpenFile file(mkostemp(temporary.data(), O_CLOEXEC));
  if (file.get() < 0) {
    *error = Reason("cannot create " + temporary, errno);
    return false;
  }
  const char* data = content.data();
  std::size_t left = content.size();
  // mkostemp creates the file for its owner alone; fchmod sets the wider mode regardless of the
  // umask.
  bool written = fchmod(file.get(), 0644) == 0;
  while (written && left > 0) {
    const ssize_t wrote = write(file.get(), data, left);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      written = false;
      break;
    }
    data += wrote;
    left -= static_cast<std::size_t>(wrote);
  }
  written = written && fsync(file.get()) == 0;
  // Kept because the close below may overwrite errno.
  const int writeError = errno;
  // Close stands first so that it runs even after a failed write. `written` then tells whose error
  // to report: the close's own or the saved one.
  if (!file.Close() || !written) {
    *error = Reason("cannot write " + temporary, written ? errno : writeError);
    unlink(temporary.c_str());
    return false;
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    *error = Reason("cannot rename over " + path, errno);
    unlink(temporary.c_str());
    return false;
  }
  // The new content is already in place here, so a failed sync does not turn the result into
  // false.
  SyncDirectoryOf(path);
  return true;
}

}  // namespace updater
