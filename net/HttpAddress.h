// An address such as "https://host:8443/path/file.dll?v=2", split into the
// parts a request needs.
#pragma once

#include <cstdint>
#include <string>

namespace updater {

enum class HttpScheme { Http, Https, Other };

// Plain data; any thread.
class HttpAddress {
 public:
  // Splits `text` ("scheme://[user[:password]@]host[:port][/path][?query][#fragment]").
  // False when the text is not an address: no "scheme://", a scheme that does
  // not start with a letter, an empty host for HTTP or HTTPS, a port that is not
  // a number from 1 to 65535, blanks or control characters. A scheme other
  // than http and https still parses, as HttpScheme::Other, so the caller can
  // tell "not an address" from "not a scheme we fetch".
  static bool Parse(const std::string& text, HttpAddress* address);

  HttpScheme scheme = HttpScheme::Other;
  std::string schemeName;  // lower case: "http", "https", "ftp", ...
  std::string host;        // without user, password and port; IPv6 keeps its brackets
  std::uint16_t port = 0;  // given, or the scheme's default (80, 443, 21; 0 when unknown)
  std::string object;      // path and query, "/" when the address has no path
};

}  // namespace updater
