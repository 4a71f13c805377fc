/*
 * Parses a mode text of up to four octal digits and sorts it into a reading.
 */
#include "engine/install/FileMode.h"

namespace updater {

FileMode ReadFileMode(std::string_view text) {
  FileMode mode;
  mode.text = std::string(text);
  if (text.empty()) return mode;
  // Set ahead, so each early return below reports a refused text.
  mode.reading = FileMode::Reading::NotOctal;
  if (text.size() > 4) return mode;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '7') return mode;
    value = value * 8 + static_cast<std::uint32_t>(c - '0');
  }
  mode.bits = value;
  mode.reading = (value & 07000) != 0 ? FileMode::Reading::SpecialBits : FileMode::Reading::Bits;
  return mode;
}

}  // namespace updater
