#include "app/LaunchOptions.h"

#include <cstdlib>

#include "BuildSettings.h"

namespace updater {

namespace {

// ASCII letters only: bytes of multi-byte UTF-8 characters are all >= 0x80
// and pass unchanged.
std::string UpperCaseAscii(std::string_view text) {
  // The copy keeps the length of `text`, which lets ExtractParam use offsets found in it on the
  // original.
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

bool IsWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsWhiteSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsWhiteSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Optional sign, then decimal digits up to the first other character; none
// gives 0. Kept modulo 65536 all along, so any number of digits is exact.
std::uint16_t ParseIdentifier(std::string_view value) {
  value = Trim(value);
  bool negative = false;
  if (!value.empty() && (value.front() == '+' || value.front() == '-')) {
    negative = value.front() == '-';
    value.remove_prefix(1);
  }
  std::uint32_t number = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') break;
    // Masking at each digit keeps the product within 655359, far from overflow: "65537" goes from
    // 6553 to 65537, masked to 1.
    number = (number * 10u + static_cast<std::uint32_t>(c - '0')) & 0xffffu;
  }
  // Two's complement in 16 bits: "-1" gives 65535. The mask brings "-0" back from 0x10000 to 0.
  if (negative) number = (0x10000u - number) & 0xffffu;
  return static_cast<std::uint16_t>(number);
}

std::vector<std::string> SplitAddresses(std::string_view value) {
  std::vector<std::string> addresses;
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar = value.find('|', start);
    const std::string_view piece =
        value.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
    // "a||b" gives a and b; an empty value gives an empty list, which main and UpdateApp::Run take
    // as nothing to do.
    if (!piece.empty()) addresses.emplace_back(piece);
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return addresses;
}

}  // namespace

std::string ExtractParam(std::string_view text, std::string_view key, std::string_view delimiter) {
  return FindParam(text, key, delimiter).value_or(std::string());
}

std::optional<std::string> FindParam(std::string_view text, std::string_view key, std::string_view delimiter) {
  const std::string upperText = UpperCaseAscii(text);
  const std::size_t keyAt = upperText.find(UpperCaseAscii(key));
  if (keyAt == std::string::npos) return std::nullopt;
  const std::size_t start = keyAt + key.size();
  const std::size_t end = delimiter.empty() ? std::string::npos : upperText.find(UpperCaseAscii(delimiter), start);
  return std::string(text.substr(start, end == std::string::npos ? std::string_view::npos : end - start));
}

void ParseLaunchParameters(std::string_view text, LaunchOptions* options) {
  std::string compact;
  compact.reserve(text.size());
  for (const char c : text) {
    if (c != ' ') compact.push_back(c);
  }

  options->error = ExtractParam(compact, "error=", "&");
  options->execute = ExtractParam(compact, "execute=", "&");
  options->urls = SplitAddresses(ExtractParam(compact, "url=", "&"));
  options->kindid = ParseIdentifier(ExtractParam(compact, "kindid=", "&"));
  options->serverid = ParseIdentifier(ExtractParam(compact, "serverid=", "&"));
  options->className = ExtractParam(compact, "class=", "&");
  options->title = ExtractParam(compact, "title=", "&");
  options->language = ExtractParam(compact, "lang=", "&");
  options->p2p = FindParam(compact, "p2p=", "&");
  options->p2pUpload = FindParam(compact, "p2p-upload=", "&");
  options->p2pShare = FindParam(compact, "p2p-share=", "&");
}

RunSettings RunSettingsFrom(const LaunchOptions& options, bool fullCheck, const SwarmSettings& swarm) {
  RunSettings settings;
  settings.manifestUrls = options.urls;
  settings.fullCheck = fullCheck;
  settings.swarm = swarm;
  return settings;
}

ClientSettings ClientSettingsFrom(const LaunchOptions& options, const std::string& systemLanguage) {
  return ClientSettings{.execute = options.execute,
                        .error = options.error,
                        .kindid = options.kindid,
                        .serverid = options.serverid,
                        .className = options.className,
                        .title = options.title,
                        .language = ChooseLanguage(options.language, systemLanguage)};
}

std::string DefaultLaunchText() {
  // The number follows the address with no "&" between, so it stays part of the "url=" value.
  return std::string("execute=Tandora.exe&url=") + UPDATER_DEFAULT_MANIFEST_URL + "?" +
         std::to_string(std::rand() % 10000000);
}

}  // namespace updater
