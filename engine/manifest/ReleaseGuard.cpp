/*
 * Decides whether a signed manifest's release number and expiry allow its use, and keeps the
 * highest accepted number in a small file. Refusal parses both texts, compares the expiry with the
 * clock and the number with the record; Accept later raises the record. Both read the file anew
 * through Recorded, so the file is the only state carried from one call to the next. An empty
 * optional means "no objection" from Refusal and Accept, but "no usable value" from the parsers
 * and Recorded.
 */
#include "engine/manifest/ReleaseGuard.h"

#include <chrono>

#include "engine/text/FailureCause.h"
#include "os/Clock.h"
#include "os/File.h"
#include "os/TemporaryFile.h"

namespace updater {

namespace {

// The longest valid record is 20 bytes: 19 digits and the line end.
constexpr std::size_t kMaxRecordBytes = 64;
constexpr std::size_t kMaxReleaseDigits = 19;  // always fits in 64 bits

// True for empty text as well, so ParseRelease tests for that itself.
bool AllDigits(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The caller must have checked that the range lies inside `text` and holds only digits; nothing is
// checked here.
unsigned NumberAt(std::string_view text, std::size_t at, std::size_t length) {
  unsigned value = 0;
  for (std::size_t i = at; i < at + length; ++i) value = value * 10 + static_cast<unsigned>(text[i] - '0');
  return value;
}

}  // namespace

ReleaseGuard::ReleaseGuard(std::string clientDirectory, Clock& clock)
    : recordPath_(std::move(clientDirectory) + "/" + kRecordFile), clock_(clock) {}

// The length is checked before the sum, so the multiplication cannot overflow. Leading zeros are
// accepted: "007" gives 7.
std::optional<std::uint64_t> ReleaseGuard::ParseRelease(std::string_view text) {
  if (text.empty() || text.size() > kMaxReleaseDigits || !AllDigits(text)) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) value = value * 10 + static_cast<std::uint64_t>(c - '0');
  return value;
}

std::optional<std::time_t> ReleaseGuard::ParseExpiry(std::string_view text) {
  // 0123456789012345678
  // YYYY-MM-DDTHH:MM:SSZ
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' ||
      text[19] != 'Z') {
    return std::nullopt;
  }
  // The offsets at which the fields start: the year has four digits, the others two. This must
  // come before NumberAt, which would turn other characters into meaningless numbers.
  for (const std::size_t at : {0u, 5u, 8u, 11u, 14u, 17u}) {
    const std::size_t length = at == 0 ? 4 : 2;
    if (!AllDigits(text.substr(at, length))) return std::nullopt;
  }
  using namespace std::chrono;
  const year_month_day date{year{static_cast<int>(NumberAt(text, 0, 4))}, month{NumberAt(text, 5, 2)},
                            day{NumberAt(text, 8, 2)}};
  const unsigned hours = NumberAt(text, 11, 2), minutes = NumberAt(text, 14, 2), seconds_ = NumberAt(text, 17, 2);
  // ok() refuses days the calendar lacks, such as 2023-02-29. A leap second (":60") and hour 24
  // are refused too.
  if (!date.ok() || hours > 23 || minutes > 59 || seconds_ > 59) return std::nullopt;
  const auto moment =
      sys_days(date) + std::chrono::hours(hours) + std::chrono::minutes(minutes) + std::chrono::seconds(seconds_);
  return static_cast<std::time_t>(duration_cast<std::chrono::seconds>(moment.time_since_epoch()).count());
}

std::optional<std::uint64_t> ReleaseGuard::Recorded(Message* error, Message* cause) const {
  std::string content;
  std::optional<SystemError> why;
  switch (ReadWholeFile(recordPath_, kMaxRecordBytes, &content, &why)) {
    case WholeFileRead::Missing:
      return 0;
    case WholeFileRead::Unreadable:
      *error = ShortReasonOf(*why);
      if (cause != nullptr) *cause = CauseOf(*why);
      return std::nullopt;
    case WholeFileRead::Read:
      break;
  }
  std::string_view text(content);
  // Just one line end is dropped: "12\n" reads as 12, while "12\n\n" and an empty file count as
  // damaged, not as 0.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  const std::optional<std::uint64_t> release = ParseRelease(text);
  if (!release) *error = Message(TextId::ReleaseRecordNoNumber);
  return release;
}

std::optional<Message> ReleaseGuard::Refusal(std::string_view releaseText, std::string_view expires) const {
  std::uint64_t release = 0;
  if (!releaseText.empty()) {
    const std::optional<std::uint64_t> parsed = ParseRelease(releaseText);
    if (!parsed) return Message(TextId::ReleaseNotANumber, {std::string(releaseText)});
    release = *parsed;
  }
  if (!expires.empty()) {
    const std::optional<std::time_t> expiry = ParseExpiry(expires);
    if (!expiry) return Message(TextId::ExpiryInvalid, {std::string(expires)});
    // The expiry second itself already counts as expired.
    if (clock_.Now() >= *expiry) return Message(TextId::ReleaseExpired, {std::string(expires)});
  }
  Message error, cause;
  const std::optional<std::uint64_t> recorded = Recorded(&error, &cause);
  if (!recorded)
    return WithCause(Message(TextId::ReleaseRecordDamaged, {Message::LocalPath(recordPath_), error}), cause);
  // An equal number passes, so the current release can be run again. With 7 recorded, 7 passes and
  // 6 is refused, as is a manifest without a number, which counts as 0.
  if (release < *recorded) {
    return Message(TextId::ReleaseOlder, {std::to_string(release), std::to_string(*recorded)});
  }
  return std::nullopt;
}

std::optional<Message> ReleaseGuard::Accept(std::string_view releaseText) const {
  const std::optional<std::uint64_t> release = ParseRelease(releaseText);
  if (!release) return std::nullopt;  // no release number: nothing to remember
  Message unused;
  const std::optional<std::uint64_t> recorded = Recorded(&unused);
  // An equal or lower number leaves the file untouched; release 0 without a record writes nothing
  // either, as a missing record reads as 0.
  if (recorded && *release <= *recorded) return std::nullopt;
  if (const Status written = WriteFileAtomically(recordPath_, std::to_string(*release) + "\n"); !written) {
    return WithCause(Message(TextId::ReleaseNotRemembered,
                             {std::to_string(*release), Message::LocalPath(recordPath_), written.error().Describe()}),
                     CauseOf(written.error()));
  }
  return std::nullopt;
}

}  // namespace updater
