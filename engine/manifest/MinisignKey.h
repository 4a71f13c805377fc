// minisign public keys: what a key file holds and how a key is named.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

// An Ed25519 public key as minisign writes it: the base64 text of "Ed", an
// 8-byte key id and the 32-byte key. Signatures name the key by its id.
// Pure values and functions: no file system, any thread.
struct MinisignKey {
  using Id = std::array<unsigned char, 8>;

  Id id{};
  std::array<unsigned char, 32> publicKey{};

  // One key from its base64 line (white space at both ends ignored). Empty,
  // with a short English reason in `*error`, for text that is not base64 of
  // exactly 42 bytes beginning with "Ed".
  static std::optional<MinisignKey> FromBase64(std::string_view line, std::string* error);
};

// A key id as minisign prints it: 16 upper-case hexadecimal digits of the id
// read as a little-endian number ("270731EE4C71B5BA").
std::string KeyIdText(const MinisignKey::Id& id);

// Every key of a public key file: one or more keys, each its base64 line,
// usually after an "untrusted comment:" line; empty lines are passed over and
// "\r\n" line ends accepted. Fails (false, `*error` names the line and what
// is wrong) when any other line is not a key or no key is found: a damaged
// file is never taken in part. `keys` receives the keys in file order.
bool ReadKeyFile(std::string_view text, std::vector<MinisignKey>* keys, std::string* error);

}  // namespace updater
