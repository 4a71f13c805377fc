#include "engine/manifest/LocalPlaces.h"

#include <limits>
#include <stdexcept>

namespace updater {

LocalPlaces::LocalPlaces(const ManifestEntries& entries, const std::string& clientDirectory)
    : prefix_(clientDirectory == "/" ? std::string("/") : clientDirectory + "/") {
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) bytes += entries.Path(i).size() + entries.Name(i).size() + 1;
  // Places are 32-bit offsets; a placed path is never longer than its entry's texts.
  if (bytes > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("local paths beyond 4 GiB");
  texts_.reserve(bytes);
  places_.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const LocalPath place = BuildLocalPath(clientDirectory, entries.Path(i), entries.Name(i));
    const std::string_view relative =
        place.refusal == LocalPath::Refusal::None ? std::string_view(place.path).substr(prefix_.size()) : "";
    places_.push_back(
        Place{static_cast<std::uint32_t>(texts_.size()), static_cast<std::uint32_t>(relative.size()), place.refusal});
    texts_ += relative;
  }
}

std::string LocalPlaces::FullPath(std::size_t entry) const {
  std::string path;
  path.reserve(prefix_.size() + places_[entry].length);
  path += prefix_;
  path += Path(entry);
  return path;
}

}  // namespace updater
