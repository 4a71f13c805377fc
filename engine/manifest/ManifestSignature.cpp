/*
 * Checks a message against a detached minisign signature with libsodium. Parse consumes the
 * signature text line by line and yields an object only when all of it is well formed; Verify then
 * picks the key by id and tests two signatures in turn, first the one over the message, then the
 * one over the trusted comment. Check chains both and turns a parse error into a verdict that is
 * not valid.
 */
#include "engine/manifest/ManifestSignature.h"

#include <sodium.h>

#include <algorithm>

#include "engine/digest/SodiumLibrary.h"

namespace updater {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Splits off the next line (without its "\n" or "\r\n"); false when none is left.
bool NextLine(std::string_view* text, std::string_view* line) {
  if (text->empty()) return false;
  // Without a "\n", `end` is npos and the whole remainder is the line, so a last line needs no
  // line end. Text ending in "\n" leaves nothing behind, not an extra empty line.
  const std::size_t end = text->find('\n');
  *line = text->substr(0, end);
  *text = end == std::string_view::npos ? std::string_view() : text->substr(end + 1);
  if (!line->empty() && line->back() == '\r') line->remove_suffix(1);
  return true;
}

// substr clamps to the text's length, so a text shorter than the prefix compares unequal.
bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool VerifyDetached(const std::array<unsigned char, 64>& signature, const unsigned char* message, std::size_t size,
                    const MinisignKey& key) {
  return crypto_sign_verify_detached(signature.data(), message, size, key.publicKey.data()) == 0;
}

}  // namespace

std::optional<ManifestSignature> ManifestSignature::Parse(std::string_view text, std::string* error) {
  std::string_view untrusted, signatureLine, trusted, globalLine, rest;
  // Only the prefix is checked; the rest of this line is dropped, as neither signature covers it.
  if (!NextLine(&text, &untrusted) || !StartsWith(untrusted, kUntrustedPrefix)) {
    *error = "the first line is not an untrusted comment";
    return std::nullopt;
  }
  if (!NextLine(&text, &signatureLine)) {
    *error = "the signature line is missing";
    return std::nullopt;
  }
  std::vector<unsigned char> bytes;
  // The fixed offsets below rely on exactly 74 bytes: 0-1 algorithm, 2-9 key id, 10-73 signature,
  // which fills the 64-byte array.
  if (!DecodeBase64(signatureLine, 2 + 8 + 64, &bytes)) {
    *error = "the signature line is not the base64 text of a minisign signature";
    return std::nullopt;
  }
  ManifestSignature signature;
  if (bytes[0] == 'E' && bytes[1] == 'd') {
    signature.algorithm_ = Algorithm::Legacy;
  } else if (bytes[0] == 'E' && bytes[1] == 'D') {
    signature.algorithm_ = Algorithm::Prehashed;
  } else {
    *error = "unknown signature algorithm";
    return std::nullopt;
  }
  std::copy(bytes.begin() + 2, bytes.begin() + 10, signature.keyId_.begin());
  std::copy(bytes.begin() + 10, bytes.end(), signature.signature_.begin());

  if (!NextLine(&text, &trusted) || !StartsWith(trusted, kTrustedPrefix)) {
    *error = "the trusted comment line is missing";
    return std::nullopt;
  }
  // Kept without its prefix because the global signature covers only the text after it.
  signature.trustedComment_ = std::string(trusted.substr(kTrustedPrefix.size()));
  if (!NextLine(&text, &globalLine) || !DecodeBase64(globalLine, 64, &bytes)) {
    *error = "the trusted comment's signature is missing or not base64 of 64 bytes";
    return std::nullopt;
  }
  std::copy(bytes.begin(), bytes.end(), signature.globalSignature_.begin());
  // Empty lines at the end are accepted; a line holding even one space is refused.
  while (NextLine(&text, &rest)) {
    if (!rest.empty()) {
      *error = "text after the trusted comment's signature";
      return std::nullopt;
    }
  }
  return signature;
}

ManifestSignature::Verdict ManifestSignature::Verify(std::string_view message,
                                                     const std::vector<MinisignKey>& trustedKeys) const {
  Verdict verdict;
  verdict.keyId = KeyIdText(keyId_);
  // Has to come before any libsodium call below.
  if (!SodiumReady()) {
    verdict.failure = Message(TextId::SignatureLibraryFailed);
    return verdict;
  }
  // The first key with a matching id decides; a later one with the same id is not tried.
  const auto key = std::find_if(trustedKeys.begin(), trustedKeys.end(),
                                [this](const MinisignKey& candidate) { return candidate.id == keyId_; });
  if (key == trustedKeys.end()) {
    verdict.failure = Message(TextId::SignatureKeyNotTrusted, {verdict.keyId});
    return verdict;
  }

  const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
  bool signatureValid = false;
  if (algorithm_ == Algorithm::Prehashed) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    // Unkeyed BLAKE2b at its full 64 bytes. If hashing fails, && skips the verification and the
    // signature counts as invalid.
    signatureValid = crypto_generichash(digest.data(), digest.size(), bytes, message.size(), nullptr, 0) == 0 &&
                     VerifyDetached(signature_, digest.data(), digest.size(), *key);
  } else {
    signatureValid = VerifyDetached(signature_, bytes, message.size(), *key);
  }
  if (!signatureValid) {
    verdict.failure = Message(TextId::SignatureMismatch, {verdict.keyId});
    return verdict;
  }

  // The 64 signature bytes come first, then the comment: a 20-byte comment makes 84 signed bytes.
  // This ties the comment to this very signature, so one taken from another signature file does
  // not verify.
  std::vector<unsigned char> signedBytes(signature_.begin(), signature_.end());
  signedBytes.insert(signedBytes.end(), trustedComment_.begin(), trustedComment_.end());
  if (!VerifyDetached(globalSignature_, signedBytes.data(), signedBytes.size(), *key)) {
    verdict.failure = Message(TextId::TrustedCommentInvalid, {verdict.keyId});
    return verdict;
  }
  verdict.valid = true;
  return verdict;
}

ManifestSignature::Verdict ManifestSignature::Check(std::string_view message, std::string_view signatureText,
                                                    const std::vector<MinisignKey>& trustedKeys) {
  std::string error;
  const std::optional<ManifestSignature> signature = Parse(signatureText, &error);
  if (!signature) return Verdict{false, std::string(), Message(TextId::SignatureDamaged, {error})};
  return signature->Verify(message, trustedKeys);
}

}  // namespace updater
