// The append-only update log, "update.log" in the client's directory.
#pragma once

#include <ctime>
#include <string>

namespace updater {

class Clock;

// Every call appends one line: the local time stamp "[%Y-%B-%d %A, %H:%M:%S] "
// with English month and weekday names whatever the user's locale, the
// message with its control characters spelled out (VisibleText: a line break
// or an escape sequence in a name or address from the network shows as \n or
// \x1b, so one call is always one line) and the password of any address in
// it hidden (WithoutPasswords), CR LF. Thread-safe: lines from any number of threads (and
// other processes) are written whole, never interleaved and never dropped for
// contention; each line is one append. The file is opened without following
// a symbolic link and without waiting: a link, a FIFO or anything but a
// regular file in its place is never written; the standard error gets one
// line saying so (LogUnavailableText, once an object) and then every line
// instead, with LF.
// A log that cannot be opened or written otherwise drops the line silently:
// logging never fails the caller.
class UpdateLog {
 public:
  explicit UpdateLog(std::string path = "update.log");
  UpdateLog(std::string path, Clock& clock);

  void Log(const std::string& text);

  // The stamp for `when` in local time, English names. Empty if the time
  // cannot be converted.
  static std::string Stamp(std::time_t when);

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  Clock& clock_;
  bool refusalSaid_ = false;  // guarded by the log's mutex
};

}  // namespace updater
