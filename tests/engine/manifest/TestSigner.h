// A minisign stand-in for the engine tests: a fresh Ed25519 key pair (from
// libsodium) and the key and signature files minisign would write for it.
#pragma once

#include <sodium.h>

#include <array>
#include <string>

namespace updater {

class TestSigner {
 public:
  // A new key pair; `idByte` fills the key id, so tests can tell keys apart.
  explicit TestSigner(unsigned char idByte = 0x11);

  // The public key file ("untrusted comment: ..." and the base64 line).
  std::string PublicKeyFile() const;
  // The base64 line alone.
  std::string PublicKeyLine() const;
  // The signature file of `message`: prehashed ("ED") or legacy ("Ed").
  std::string Sign(const std::string& message, bool prehashed = true,
                   const std::string& trustedComment = "timestamp:1700000000\tfile:update.xml") const;
  // The key id as minisign prints it.
  std::string IdText() const;

 private:
  std::array<unsigned char, 8> id_{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_{};
};

std::string Base64(const unsigned char* bytes, std::size_t size);

}  // namespace updater
