// Where the delta update of one manifest entry finds its block index and the
// plain file it fetches ranges from (one pair per mirror, in the manifest's
// order).
#pragma once

#include <string>

namespace updater {

struct DeltaSource {
  std::string index;   // address of the block index ("<file>.blocks")
  std::string ranges;  // address of the plain (unpacked) new file

  bool operator==(const DeltaSource&) const = default;
};

}  // namespace updater
