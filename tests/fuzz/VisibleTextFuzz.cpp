// Any bytes through VisibleText: the result holds no C0 control, no DEL, no
// C1 control in UTF-8 and no U+2028/U+2029, and is valid UTF-8 throughout.
#include "engine/text/VisibleText.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace updater;

namespace {

// The length of the valid UTF-8 character at `at`, or 0.
std::size_t ValidCharacter(std::string_view text, std::size_t at, std::uint32_t* codePoint) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) {
    *codePoint = lead;
    return 1;
  }
  std::size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 ? 2 : 0;
  if (length == 0 || lead > 0xf4 || at + length > text.size()) return 0;
  std::uint32_t value = lead & (0x7f >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xc0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3f);
  }
  const std::uint32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
  if (value < smallest || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return 0;
  *codePoint = value;
  return length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string shown = VisibleText(std::string_view(reinterpret_cast<const char*>(data), size));
  for (std::size_t at = 0; at < shown.size();) {
    std::uint32_t codePoint = 0;
    const std::size_t length = ValidCharacter(shown, at, &codePoint);
    if (length == 0) std::abort();
    if (codePoint < 0x20 || (codePoint >= 0x7f && codePoint <= 0x9f) || codePoint == 0x2028 || codePoint == 0x2029)
      std::abort();
    at += length;
  }
  return 0;
}
