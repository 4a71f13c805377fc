// An address such as "https://host:8443/path/file.dll?v=2", split into the
// parts a request needs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

// How an address is shown and stored: `text` (one address, or a line that
// holds addresses) with the password of every address in it replaced by
// "***": "http://user:secret@host/a" becomes "http://user:***@host/a"; a
// user name alone, and everything else, stays as it is. The request itself
// still goes out with the password; nothing shown or written ever holds it
// (the log, the console, every line that names an address). A proxy's
// password never becomes text at all: libcurl reads the proxy from the
// environment. Pure; any thread.
std::string WithoutPasswords(std::string_view text);

// A manifest's `url` text as it is requested: every literal space as "%20"
// (hand-written and older manifests have them; bytes beyond ASCII are
// percent-encoded by libcurl as the request goes out). A text holding a
// control character stays as it is: Parse refuses it, and its line shows
// what the manifest said. Pure; any thread.
std::string WithSpacesEncoded(std::string_view url);

}  // namespace updater
