/*
 * Turns the text of minisign public keys into key values, and key ids into text for people to
 * read. ReadKeyFile cuts a whole file into trimmed lines and passes each that is neither empty nor
 * a comment to FromBase64, whose reason for a failure it prefixes with the line number. No state
 * is kept between calls.
 */
#include "engine/manifest/MinisignKey.h"

#include <algorithm>
#include <cstdio>

#include "engine/digest/SodiumLibrary.h"

namespace updater {

namespace {

constexpr std::string_view kWhiteSpace = " \t\r\n";
constexpr std::string_view kCommentPrefix = "untrusted comment:";

std::string_view Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

}  // namespace

std::optional<MinisignKey> MinisignKey::FromBase64(std::string_view line, std::string* error) {
  const std::string_view text = Trim(line);
  std::vector<unsigned char> decoded;
  if (!DecodeBase64(text, 2 + 8 + 32, &decoded)) {
    *error = "not the base64 text of a minisign public key";
    return std::nullopt;
  }
  // The decode has fixed the length at 42 bytes, so these indexes and the copies below stay in
  // range.
  if (decoded[0] != 'E' || decoded[1] != 'd') {
    *error = "not an Ed25519 minisign public key";
    return std::nullopt;
  }
  MinisignKey key;
  std::copy(decoded.begin() + 2, decoded.begin() + 10, key.id.begin());
  std::copy(decoded.begin() + 10, decoded.end(), key.publicKey.begin());
  return key;
}

std::string KeyIdText(const MinisignKey::Id& id) {
  std::string text;
  char digits[3];
  // Runs from the last byte to the first, since the id is stored lowest byte first: BA B5 71 4C EE
  // 31 07 27 gives 270731EE4C71B5BA.
  for (std::size_t i = id.size(); i-- > 0;) {
    std::snprintf(digits, sizeof digits, "%02X", id[i]);
    text += digits;
  }
  return text;
}

bool ReadKeyFile(std::string_view text, std::vector<MinisignKey>* keys, std::string* error) {
  keys->clear();
  std::size_t lineNumber = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = Trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++lineNumber;
    if (line.empty() || line.substr(0, kCommentPrefix.size()) == kCommentPrefix) continue;
    std::string why;
    const std::optional<MinisignKey> key = MinisignKey::FromBase64(line, &why);
    if (!key) {
      *error = "line " + std::to_string(lineNumber) + ": " + why;
      // Keys from earlier lines go too, so a failure leaves the caller an empty list.
      keys->clear();
      return false;
    }
    keys->push_back(*key);
  }
  if (keys->empty()) {
    *error = "holds no key";
    return false;
  }
  return true;
}

}  // namespace updater
