/*
 * Stores each path as an offset and length into one buffer, which stay valid when the buffer
 * reallocates, and leaves ordering to the next lookup.
 */
#include "engine/check/PathSet.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace updater {

void PathSet::Add(std::string_view path) {
  // Subtracting avoids overflow and keeps each offset and length within 32 bits.
  if (path.size() > std::numeric_limits<std::uint32_t>::max() - texts_.size()) throw std::length_error("path set full");
  spans_.push_back(Span{static_cast<std::uint32_t>(texts_.size()), static_cast<std::uint32_t>(path.size())});
  texts_ += path;
}

bool PathSet::Contains(std::string_view path) {
  const auto before = [this](const Span& a, const Span& b) { return At(a) < At(b); };
  if (sorted_ != spans_.size()) {
    std::sort(spans_.begin() + static_cast<std::ptrdiff_t>(sorted_), spans_.end(), before);
    // Only the new tail was sorted; merging spares re-sorting the rest. Duplicates stay and do no
    // harm.
    std::inplace_merge(spans_.begin(), spans_.begin() + static_cast<std::ptrdiff_t>(sorted_), spans_.end(), before);
    sorted_ = spans_.size();
  }
  const auto found = std::lower_bound(spans_.begin(), spans_.end(), path,
                                      [this](const Span& span, std::string_view value) { return At(span) < value; });
  return found != spans_.end() && At(*found) == path;
}

}  // namespace updater
