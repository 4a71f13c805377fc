// Replay and freeze protection for signed manifests: a release older than one
// accepted before, or past its expiry, is refused.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "engine/text/Message.h"

namespace updater {

class Clock;

// The client's directory remembers the highest release it has accepted in
// the file "update.release": the number in decimal and a line end, replaced
// atomically (WriteFileAtomically, os/TemporaryFile.h), never followed
// through a link.
//
// A damaged record (anything but that text, a link, not a regular file,
// unreadable) refuses every signed manifest, with a reason that says so,
// until it is removed: rebuilding it from the next manifest would let an
// older release in without anyone seeing it. A missing record is a first
// run: any release is accepted.
//
// Used on the manifest task's thread; holds no state between calls.
class ReleaseGuard {
 public:
  static constexpr const char* kRecordFile = "update.release";

  // `clientDirectory` without a trailing "/"; `clock` supplies the wall-clock
  // time the expiry is compared with. Both borrowed.
  ReleaseGuard(std::string clientDirectory, Clock& clock);

  // Empty when a signed manifest with these root attributes may be used;
  // otherwise the reason. An absent `release` counts as 0, an absent
  // `expires` never expires; either one malformed is refused.
  std::optional<Message> Refusal(std::string_view release, std::string_view expires) const;

  // Remembers `release` when it is higher than the record. Empty on success
  // (nothing to do included), else a log line saying why; the record is then
  // as it was.
  std::optional<Message> Accept(std::string_view release) const;

  // A whole number of at most 19 digits (no sign, no white space); empty otherwise.
  static std::optional<std::uint64_t> ParseRelease(std::string_view text);
  // "YYYY-MM-DDTHH:MM:SSZ" (UTC) as seconds since 1970; empty for anything
  // else, a date that does not exist included.
  static std::optional<std::time_t> ParseExpiry(std::string_view text);

 private:
  // The recorded release (0 when there is no record); empty with `*error`
  // set when the record is damaged, and `*cause` (when given) to the local
  // failure that kept it from being read.
  std::optional<std::uint64_t> Recorded(Message* error, Message* cause = nullptr) const;

  std::string recordPath_;
  Clock& clock_;
};

}  // namespace updater
