// The `mode` attribute of a manifest's file entry: the permission bits the
// installed file gets, written in octal as `chmod` takes them ("755", "0644").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace updater {

struct FileMode {
  enum class Reading {
    Absent,       // no attribute (or an empty one): the target keeps its own mode, a new file gets 0644
    Bits,         // `bits` holds permission bits, 0 to 0777
    NotOctal,     // not one to four octal digits: the entry is refused
    SpecialBits,  // asks for set-user-id, set-group-id or sticky (07000): the entry is refused
  };

  Reading reading = Reading::Absent;
  std::uint32_t bits = 0;
  std::string text;  // the attribute as written, trimmed, for the log line

  bool refused() const { return reading == Reading::NotOctal || reading == Reading::SpecialBits; }
  // The bits to install with, when the manifest gives them: never writable
  // by the group or others (a program keeps its execute bits).
  std::optional<std::uint32_t> given() const {
    return reading == Reading::Bits ? std::optional<std::uint32_t>(bits & ~kOthersWrite) : std::nullopt;
  }
  // The manifest asks for group or other write bits, which are dropped.
  bool dropsWriteBits() const { return reading == Reading::Bits && (bits & kOthersWrite) != 0; }
  static constexpr std::uint32_t kOthersWrite = 0022;
  bool operator==(const FileMode&) const = default;
};

// Reads the attribute's trimmed text: empty is Absent; one to four octal
// digits are Bits, or SpecialBits when any of 07000 is set; anything else
// (a sign, other digits, five or more digits, text) is NotOctal. Pure.
FileMode ReadFileMode(std::string_view text);

}  // namespace updater
