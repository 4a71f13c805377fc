// The head of one HTTP answer, read line by line: the parts the transfer and
// its callers act on. Pure: no input/output, any thread, one object per head.
#pragma once

#include <cstdint>
#include <optional>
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

struct HttpHead {
  long status = 0;  // 0 until a status line was read
  bool hasLocation = false;
  std::optional<std::uint64_t> contentLength;  // absent, or not a valid value
  std::optional<ContentRange> contentRange;    // absent, or not a valid value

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
