// A minisign signature file (the manifest's ".minisig") and its check.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/manifest/MinisignKey.h"
#include "engine/text/Message.h"

namespace updater {

// The four lines minisign writes: "untrusted comment: ...", the base64 of a
// 2-byte algorithm ("Ed": the signature is over the file itself; "ED": over
// the file's BLAKE2b-512 digest), the signing key's id and the 64-byte
// Ed25519 signature; "trusted comment: <text>"; the base64 of the 64-byte
// global signature over the signature followed by the trusted comment text.
//
// Pure: parsing and checking touch no file and share nothing; any thread.
// The cryptography is libsodium's.
class ManifestSignature {
 public:
  enum class Algorithm { Legacy, Prehashed };

  // What a check found. `keyId` names the key the signature claims (empty
  // when the file could not be read that far); `failure` is the reason, with
  // the key id in it, empty when `valid`.
  struct Verdict {
    bool valid = false;
    std::string keyId;
    Message failure;
  };

  // Reads a signature file's text ("\n" or "\r\n" line ends, a final line
  // end optional). Empty, with the reason in `*error`, for anything else:
  // missing or misnamed lines, bad base64, an unknown algorithm.
  static std::optional<ManifestSignature> Parse(std::string_view text, std::string* error);

  // Checks `message` against this signature with the trusted key whose id it
  // names: the signature over the message (or its digest), then the global
  // signature over the trusted comment. Not valid when no trusted key has
  // that id or either signature does not verify.
  Verdict Verify(std::string_view message, const std::vector<MinisignKey>& trustedKeys) const;

  // Parse, then Verify: the one call the manifest task makes. A file that
  // does not parse is not valid, with the parse reason.
  static Verdict Check(std::string_view message, std::string_view signatureText,
                       const std::vector<MinisignKey>& trustedKeys);

  Algorithm algorithm() const { return algorithm_; }
  const MinisignKey::Id& keyId() const { return keyId_; }
  const std::string& trustedComment() const { return trustedComment_; }

 private:
  Algorithm algorithm_ = Algorithm::Prehashed;
  MinisignKey::Id keyId_{};
  std::array<unsigned char, 64> signature_{};
  std::string trustedComment_;
  std::array<unsigned char, 64> globalSignature_{};
};

}  // namespace updater
