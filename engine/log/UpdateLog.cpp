#include "engine/log/UpdateLog.h"

#include <cstdio>
#include <mutex>
#include <optional>

#include "engine/text/RefusalText.h"
#include "engine/text/VisibleText.h"
#include "net/HttpAddress.h"
#include "os/Clock.h"
#include "os/File.h"

namespace updater {

namespace {

// The stamp's names are always English; the C library's would follow the
// user's locale.
constexpr const char* kMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};
constexpr const char* kWeekdays[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Lines of one process queue here rather than on the file lock.
std::mutex& LogMutex() {
  static std::mutex mutex;
  return mutex;
}

void WriteToStandardError(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// `refusalSaid`: whether the standard error was told already that the log's
// place is taken by something that is not a regular file.
void AppendLine(const std::string& path, const std::string& stamp, const std::string& line, bool& refusalSaid) {
  File log;
  if (log.Open(path, File::Access::Append) != File::OpenResult::Opened) {
    // A FIFO without a reader is refused by the open itself; what is there
    // tells whether the place is taken.
    const PathKind kind = LookAtPath(path, nullptr);
    if (kind != PathKind::SymbolicLink && kind != PathKind::Directory && kind != PathKind::Other) return;
    if (!refusalSaid) {
      refusalSaid = true;
      WriteToStandardError(stamp + VisibleText(LogUnavailableText(path).In(kDefaultLanguage)) + "\n");
    }
    WriteToStandardError(line.substr(0, line.size() - 2) + "\n");
    return;
  }
  // Other processes writing the same log wait here; the lock goes with the
  // close. A full disk or an I/O error drops the line: the log has no other
  // place to tell of its own failure.
  (void)log.Lock();
  (void)log.Write(line.data(), line.size());
}

}  // namespace

UpdateLog::UpdateLog(std::string path) : UpdateLog(std::move(path), Clock::System()) {}

UpdateLog::UpdateLog(std::string path, Clock& clock) : path_(std::move(path)), clock_(clock) {}

std::string UpdateLog::Stamp(std::time_t when) {
  const std::optional<CalendarTime> local = LocalCalendarTime(when);
  if (!local) return {};
  if (local->month < 1 || local->month > 12 || local->weekday < 0 || local->weekday > 6) return {};
  char text[128];
  const int length = std::snprintf(text, sizeof text, "[%lld-%s-%02d %s, %02d:%02d:%02d] ",
                                   static_cast<long long>(local->year), kMonths[local->month - 1], local->day,
                                   kWeekdays[local->weekday], local->hour, local->minute, local->second);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof text) return {};
  return std::string(text, static_cast<std::size_t>(length));
}

void UpdateLog::Log(const std::string& text) {
  const std::string stamp = Stamp(clock_.Now());
  std::string line = stamp;
  line += VisibleText(WithoutPasswords(text));
  line += "\r\n";
  std::lock_guard<std::mutex> lock(LogMutex());
  AppendLine(path_, stamp, line, refusalSaid_);
}

}  // namespace updater
