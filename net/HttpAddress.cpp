#include "net/HttpAddress.h"

#include <cctype>
#include <utility>

namespace updater {

namespace {

// Compares exactly, so the name must already be in lower case, as Parse makes it.
std::uint16_t DefaultPort(const std::string& scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  if (scheme == "ftp") return 21;
  if (scheme == "gopher") return 70;
  return 0;
}

// Where the authority of an address whose "://" ends before `start` ends:
// at its path, query or fragment, a blank or a control character, or the
// end of `text`.
std::size_t AuthorityEnd(std::string_view text, std::size_t start) {
  std::size_t end = start;
  while (end < text.size() && text[end] != '/' && text[end] != '?' && text[end] != '#' &&
         static_cast<unsigned char>(text[end]) > ' ' && text[end] != 0x7F) {
    ++end;
  }
  return end;
}

}  // namespace

std::string WithoutPasswords(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  std::size_t copied = 0;
  std::size_t separator = text.find("://");
  while (separator != std::string_view::npos) {
    const std::size_t start = separator + 3;
    const std::size_t end = AuthorityEnd(text, start);
    const std::string_view authority = text.substr(start, end - start);
    // As Parse reads it: the user information ends at the last "@", the
    // password after its first ":".
    const std::size_t at = authority.rfind('@');
    const std::size_t colon = authority.find(':');
    if (at != std::string_view::npos && colon != std::string_view::npos && colon < at) {
      shown.append(text.substr(copied, start + colon + 1 - copied));
      shown += "***";
      copied = start + at;
    }
    separator = text.find("://", end);
  }
  shown.append(text.substr(copied));
  return shown;
}

std::string WithSpacesEncoded(std::string_view url) {
  for (unsigned char c : url) {
    if (c < ' ' || c == 0x7F) return std::string(url);  // refused as it stands, and shown so
  }
  std::string encoded;
  encoded.reserve(url.size());
  for (char c : url) {
    if (c == ' ') {
      encoded += "%20";
    } else {
      encoded += c;
    }
  }
  return encoded;
}

bool HttpAddress::Parse(const std::string& text, HttpAddress* address) {
  for (unsigned char c : text) {
    if (c <= ' ' || c == 0x7F) return false;
  }
  const std::size_t separator = text.find("://");
  if (separator == std::string::npos || separator == 0 || !std::isalpha(static_cast<unsigned char>(text[0]))) {
    return false;
  }
  HttpAddress parsed;
  for (std::size_t i = 0; i < separator; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    parsed.schemeName += static_cast<char>(std::tolower(c));
  }
  parsed.scheme = parsed.schemeName == "http"    ? HttpScheme::Http
                  : parsed.schemeName == "https" ? HttpScheme::Https
                                                 : HttpScheme::Other;

  const std::size_t authorityStart = separator + 3;
  std::size_t authorityEnd = text.find_first_of("/?#", authorityStart);
  if (authorityEnd == std::string::npos) authorityEnd = text.size();
  std::string authority = text.substr(authorityStart, authorityEnd - authorityStart);
  const std::size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);

  std::string portText;
  bool hasPort = false;
  if (!authority.empty() && authority[0] == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string::npos) return false;
    parsed.host = authority.substr(0, close + 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return false;
      hasPort = true;
      portText = authority.substr(close + 2);
    }
  } else {
    const std::size_t colon = authority.find(':');
    parsed.host = authority.substr(0, colon);
    if (colon != std::string::npos) {
      hasPort = true;
      portText = authority.substr(colon + 1);
    }
  }
  if (parsed.host.empty() && parsed.scheme != HttpScheme::Other) return false;

  parsed.port = DefaultPort(parsed.schemeName);
  if (hasPort && !portText.empty()) {
    if (portText.size() > 5) return false;
    unsigned long number = 0;
    for (char c : portText) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
      number = number * 10 + static_cast<unsigned long>(c - '0');
    }
    if (number == 0 || number > 65535) return false;
    parsed.port = static_cast<std::uint16_t>(number);
  }

  std::size_t objectEnd = text.find('#', authorityEnd);
  if (objectEnd == std::string::npos) objectEnd = text.size();
  parsed.object = text.substr(authorityEnd, objectEnd - authorityEnd);
  if (parsed.object.empty() || parsed.object[0] != '/') parsed.object = "/" + parsed.object;

  *address = std::move(parsed);
  return true;
}

}  // namespace updater
