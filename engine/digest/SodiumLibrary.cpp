#include "engine/digest/SodiumLibrary.h"

#include <sodium.h>

namespace updater {

bool SodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

bool DecodeBase64(std::string_view text, std::size_t expectedBytes, std::vector<unsigned char>* bytes) {
  if (!SodiumReady() || text.empty()) return false;
  // One byte of room beyond the expected length, so that a longer text fails
  // here rather than being cut.
  bytes->assign(expectedBytes + 1, 0);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(bytes->data(), bytes->size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size() || length != expectedBytes) {
    bytes->clear();
    return false;
  }
  bytes->resize(length);
  return true;
}

}  // namespace updater
