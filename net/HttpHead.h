// The head of one HTTP answer, read line by line: the parts the transfer and
// its callers act on. Pure: no input/output, any thread, one object per head.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace updater {

// "Content-Range: bytes <first>-<last>/<total or *>" of a 206 answer.
struct ContentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;              // inclusive; never below first
  std::optional<std::uint64_t> total;  // absent for "*"; when present, above last

  std::uint64_t length() const { return last - first + 1; }
};

// The status code of a status line "HTTP/<version> <3 digits>[ <text>]";
// nullopt when the line is not one.
std::optional<long> ParseStatusLine(std::string_view line);
// A Content-Length value: decimal digits only (spaces around allowed), no
// overflow; nullopt otherwise.
std::optional<std::uint64_t> ParseContentLength(std::string_view value);
// A Content-Range value of the form above; nullopt for anything else
// ("bytes */<total>" of a 416 included).
std::optional<ContentRange> ParseContentRange(std::string_view value);

// How long a Retry-After value ("120", or an HTTP-date such as "Wed, 21 Oct
// 2015 07:28:00 GMT") asks to wait, seen at `now`: the seconds, or the time
// from `now` to the date (0 for a date gone by); nullopt for anything else.
std::optional<std::chrono::seconds> ParseRetryAfter(std::string_view value, std::time_t now);

struct HttpHead {
  long status = 0;  // 0 until a status line was read
  bool hasLocation = false;
  std::optional<std::uint64_t> contentLength;  // absent, or not a valid value
  std::optional<ContentRange> contentRange;    // absent, or not a valid value
  std::string retryAfter;                      // the Retry-After value as sent; empty when absent

  // Takes one line of a head, its line end already removed or not. A status
  // line begins a new head (an interim answer's or a redirection's head is
  // forgotten); header names are compared without regard to case; a repeated
  // Content-Length that disagrees leaves no length. Returns true when the
  // line is the empty line that ends the head.
  bool TakeLine(std::string_view line);

 private:
  bool lengthConflict_ = false;
};

}  // namespace updater
