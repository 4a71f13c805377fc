// Where each entry of a manifest goes under the client's directory, or why it
// may go nowhere: BuildLocalPath for every entry, kept in one buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/manifest/ManifestReader.h"

namespace updater {

// A large manifest's places are held for its whole check, so they are kept as
// the relative paths side by side in one text and 12 bytes an entry, not as a
// string each. Pure (no file system); const methods from any thread. The
// constructor throws std::length_error when the paths would pass 4 GiB.
// Use BuildLocalPath instead for one path alone.
class LocalPlaces {
 public:
  // `clientDirectory` is absolute, without a trailing "/" (or "/").
  LocalPlaces(const ManifestEntries& entries, const std::string& clientDirectory);

  std::size_t size() const { return places_.size(); }
  // The client's directory with a trailing "/": what Path is relative to.
  const std::string& prefix() const { return prefix_; }
  LocalPath::Refusal Refusal(std::size_t entry) const { return places_[entry].refusal; }
  // The path relative to the client's directory, "/" separated; empty when
  // refused. Valid while this object lives.
  std::string_view Path(std::size_t entry) const {
    return std::string_view(texts_).substr(places_[entry].offset, places_[entry].length);
  }
  // prefix() + Path(entry).
  std::string FullPath(std::size_t entry) const;

 private:
  struct Place {
    std::uint32_t offset;
    std::uint32_t length;
    LocalPath::Refusal refusal;
  };
  std::string prefix_;
  std::string texts_;
  std::vector<Place> places_;
};

}  // namespace updater
