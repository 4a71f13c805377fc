// How far the local check is.
#pragma once

#include <cstddef>
#include <cstdint>

namespace updater {

// Files taken up so far of all the distinct listed paths, and the bytes of the
// regular files among them (a file whose cached digest was reused counts whole).
struct CheckFigures {
  std::size_t filesDone = 0;
  std::size_t filesTotal = 0;
  std::uint64_t bytesDone = 0;
  std::uint64_t bytesTotal = 0;

  bool operator==(const CheckFigures&) const = default;
};

}  // namespace updater
