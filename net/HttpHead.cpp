#include "net/HttpHead.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <limits>
#include <string>

namespace updater {

namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits only, at least one, without overflow.
std::optional<std::uint64_t> ParseNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since the product could wrap unnoticed. The largest value is
    // 18446744073709551615: after 1844674407370955161 a digit 5 still fits, while a 6 is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// When `line` is "<name>:<value>" (name without regard to case): the value.
std::optional<std::string_view> ValueOf(std::string_view line, std::string_view name) {
  // The length test comes first and keeps the index in range. The colon must follow the name at
  // once, so "Content-Length-X: 5" is not taken for Content-Length.
  if (line.size() <= name.size() || line[name.size()] != ':' ||
      strncasecmp(line.data(), name.data(), name.size()) != 0) {
    return std::nullopt;
  }
  return Trim(line.substr(name.size() + 1));
}

}  // namespace

std::optional<long> ParseStatusLine(std::string_view line) {
  line = Trim(line);
  if (line.substr(0, 5) != "HTTP/") return std::nullopt;
  const std::size_t space = line.find(' ');
  // The three digits may end the line: in "HTTP/1.1 200" the space is at 8 and the size is 12,
  // just enough.
  if (space == std::string_view::npos || line.size() < space + 4) return std::nullopt;
  const std::string_view code = line.substr(space + 1, 3);
  if (!IsDigit(code[0]) || !IsDigit(code[1]) || !IsDigit(code[2])) return std::nullopt;
  // A fourth digit, as in "HTTP/1.1 2000", is refused here.
  if (line.size() > space + 4 && line[space + 4] != ' ') return std::nullopt;
  return (code[0] - '0') * 100L + (code[1] - '0') * 10L + (code[2] - '0');
}

std::optional<std::uint64_t> ParseContentLength(std::string_view value) { return ParseNumber(Trim(value)); }

std::optional<ContentRange> ParseContentRange(std::string_view value) {
  value = Trim(value);
  constexpr std::string_view kUnit = "bytes ";
  if (value.size() <= kUnit.size() || strncasecmp(value.data(), kUnit.data(), kUnit.size()) != 0) return std::nullopt;
  value = Trim(value.substr(kUnit.size()));
  const std::size_t dash = value.find('-');
  const std::size_t slash = value.find('/');
  // For "0-499/1234" the dash is at 1 and the slash at 5, so the last position is the 3 characters
  // from 2, "499".
  if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) return std::nullopt;
  const auto first = ParseNumber(value.substr(0, dash));
  const auto last = ParseNumber(value.substr(dash + 1, slash - dash - 1));
  if (!first || !last || *last < *first) return std::nullopt;
  ContentRange range{*first, *last, std::nullopt};
  const std::string_view total = value.substr(slash + 1);
  if (total != "*") {
    range.total = ParseNumber(total);
    // Positions count from 0, so 499 as the last one needs a total of at least 500.
    if (!range.total || *range.total <= *last) return std::nullopt;
  }
  return range;
}

std::optional<std::chrono::seconds> ParseRetryAfter(std::string_view value, std::time_t now) {
  value = Trim(value);
  if (value.empty()) return std::nullopt;
  if (IsDigit(value.front())) {
    const std::optional<std::uint64_t> seconds = ParseNumber(value);
    // Beyond a year is no plan to answer again; every caller's bound is far below.
    if (!seconds) return std::nullopt;
    return std::chrono::seconds(std::min<std::uint64_t>(*seconds, 366ull * 24 * 3600));
  }
  // An HTTP-date: libcurl reads the forms RFC 9110 lets a server send.
  const std::time_t when = curl_getdate(std::string(value).c_str(), nullptr);
  if (when == -1) return std::nullopt;
  return std::chrono::seconds(when > now ? when - now : 0);
}

bool HttpHead::TakeLine(std::string_view line) {
  line = Trim(line);
  if (const std::optional<long> code = ParseStatusLine(line)) {
    *this = HttpHead();
    status = *code;
    return false;
  }
  if (line.substr(0, 5) == "HTTP/") {  // a status line that does not parse
    *this = HttpHead();
    return false;
  }
  if (line.empty()) return true;
  if (ValueOf(line, "Location")) {
    hasLocation = true;
  } else if (const auto value = ValueOf(line, "Content-Length")) {
    const std::optional<std::uint64_t> length = ParseContentLength(*value);
    if (lengthConflict_ || (contentLength && length != contentLength)) {
      lengthConflict_ = true;
      contentLength.reset();
    } else {
      contentLength = length;
    }
  } else if (const auto range = ValueOf(line, "Content-Range")) {
    contentRange = ParseContentRange(*range);
  } else if (const auto retry = ValueOf(line, "Retry-After")) {
    retryAfter.assign(*retry);
  }
  return false;
}

}  // namespace updater
