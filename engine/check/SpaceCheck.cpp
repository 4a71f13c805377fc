/*
 * Adds up the room a run needs without wrapping around, and words the message for a shortage.
 */
#include "engine/check/SpaceCheck.h"

#include <limits>

#include "engine/text/MessageFormat.h"

namespace updater {

std::uint64_t SaturatingSum(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
  // The test subtracts because a + b could itself wrap: with b = 10, an `a` above the maximum less
  // 10 gives the maximum.
  return a > kLargest - b ? kLargest : a + b;
}

std::uint64_t SpaceNeed::total() const { return SaturatingSum(downloadBytes, largestCopyBytes); }

Message SpaceShortageMessage(std::uint64_t neededBytes, std::uint64_t availableBytes) {
  return Message(TextId::SpaceShortage, {FormatMegabytes(neededBytes), FormatMegabytes(availableBytes)});
}

}  // namespace updater
