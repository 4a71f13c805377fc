/*
 * Builds key and signature texts in minisign's format from a libsodium key pair. The constructor
 * sets the id and the pair, and the other methods only read them, so one signer can sign many
 * messages under one key. The key line and the signature line carry the same id, which ties a
 * signature to its key.
 */
#include "tests/engine/manifest/TestSigner.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/manifest/MinisignKey.h"

namespace updater {

std::string Base64(const unsigned char* bytes, std::size_t size) {
  // The macro's length includes the terminating zero: 3 bytes give 5, cut to 4 below.
  std::string text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating zero
  return text;
}

TestSigner::TestSigner(unsigned char idByte) {
  // sodium_init returns 1 when already initialised, so a second signer passes too.
  EXPECT_GE(sodium_init(), 0);
  id_.fill(idByte);
  id_[id_.size() - 1] = 0xA0;  // printed first: "A011111111111111"
  crypto_sign_keypair(public_.data(), secret_.data());
}

std::string TestSigner::PublicKeyLine() const {
  // 2 + 8 + 32 = 42 bytes; the key says "Ed" even when its signatures say "ED".
  std::vector<unsigned char> bytes = {'E', 'd'};
  bytes.insert(bytes.end(), id_.begin(), id_.end());
  bytes.insert(bytes.end(), public_.begin(), public_.end());
  return Base64(bytes.data(), bytes.size());
}

std::string TestSigner::PublicKeyFile() const {
  return "untrusted comment: minisign public key " + IdText() + "\n" + PublicKeyLine() + "\n";
}

std::string TestSigner::IdText() const { return KeyIdText(id_); }

std::string TestSigner::Sign(const std::string& message, bool prehashed, const std::string& trustedComment) const {
  // Declared outside the branch because signedBytes may still point into it when the signature is
  // made.
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  const auto* signedBytes = reinterpret_cast<const unsigned char*>(message.data());
  std::size_t signedSize = message.size();
  if (prehashed) {
    crypto_generichash(digest.data(), digest.size(), signedBytes, signedSize, nullptr, 0);
    signedBytes = digest.data();
    signedSize = digest.size();
  }
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  crypto_sign_detached(signature.data(), nullptr, signedBytes, signedSize, secret_.data());

  std::vector<unsigned char> line = {'E', static_cast<unsigned char>(prehashed ? 'D' : 'd')};
  line.insert(line.end(), id_.begin(), id_.end());
  line.insert(line.end(), signature.begin(), signature.end());

  // The second signature covers the 64 raw bytes of the first and then the comment's text, without
  // its label or newline, so a changed comment no longer verifies.
  std::vector<unsigned char> global(signature.begin(), signature.end());
  global.insert(global.end(), trustedComment.begin(), trustedComment.end());
  std::array<unsigned char, crypto_sign_BYTES> globalSignature{};
  crypto_sign_detached(globalSignature.data(), nullptr, global.data(), global.size(), secret_.data());

  return "untrusted comment: signature from minisign secret key\n" + Base64(line.data(), line.size()) +
         "\ntrusted comment: " + trustedComment + "\n" + Base64(globalSignature.data(), globalSignature.size()) + "\n";
}

}  // namespace updater
