/*
 * Decides from a name alone whether it belongs to the updater, with two questions of different
 * width. IsUpdaterOwnFile takes a relative path and claims whatever the updater may keep;
 * IsLeftoverTemporary takes a bare name and claims only what may be deleted, so files a download
 * resumes from pass the first and fail the second. Both rest on HasTemporaryEnd for the random
 * ending.
 */
#include "engine/files/OwnFiles.h"

#include <array>

#include "os/FileSystem.h"

namespace updater {

namespace {

constexpr std::array<std::string_view, 4> kClientDirectoryFiles = {"update.log", "update.lock", "update.checkcache",
                                                                   "update.release"};

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

bool IsTemporaryLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// `name` is <something non-empty><marker>XXXXXX.
bool HasTemporaryEnd(std::string_view name, std::string_view marker) {
  constexpr std::size_t kRandomLetters = 6;
  // Equality is refused too, as it leaves nothing before the marker: with ".unpack-" (8
  // characters) a name needs at least 15.
  if (name.size() <= marker.size() + kRandomLetters) return false;
  const std::string_view letters = name.substr(name.size() - kRandomLetters);
  for (char c : letters) {
    if (!IsTemporaryLetter(c)) return false;
  }
  return name.substr(name.size() - kRandomLetters - marker.size(), marker.size()) == marker;
}

bool IsStateTemporary(std::string_view name) {
  if (name.substr(0, 7) != "update.") return false;
  return HasTemporaryEnd(name, ".tmp-");
}

}  // namespace

bool IsUpdaterOwnFile(std::string_view relativePath) {
  // The swarm's directory and everything in it.
  constexpr std::string_view kSwarmDirectory = "update.swarm";
  // The character after the directory's name decides: "update.swarm/x" is inside, "update.swarm2"
  // is not. The length test comes first and keeps the index in range.
  if (relativePath.substr(0, kSwarmDirectory.size()) == kSwarmDirectory &&
      (relativePath.size() == kSwarmDirectory.size() || relativePath[kSwarmDirectory.size()] == '/')) {
    return true;
  }
  const std::size_t slash = relativePath.rfind('/');
  const bool top = slash == std::string_view::npos;
  const std::string_view name = top ? relativePath : relativePath.substr(slash + 1);
  if (EndsWith(name, ".dcw") || name.find(".dcw.") != std::string_view::npos) return true;
  if (HasTemporaryEnd(name, ".unpack-") || HasTemporaryEnd(name, FileSystem::kSetAsideMarker)) return true;
  // The remaining names count at the top only: "data/update.log" is not claimed.
  if (!top) return false;
  for (std::string_view own : kClientDirectoryFiles) {
    if (name == own) return true;
  }
  return IsStateTemporary(name);
}

bool IsLeftoverTemporary(std::string_view name, bool topDirectory) {
  if (HasTemporaryEnd(name, ".unpack-") || HasTemporaryEnd(name, FileSystem::kSetAsideMarker)) return true;
  const std::size_t body = name.rfind(".dcw.body-");
  if (body != std::string_view::npos && body > 0 && HasTemporaryEnd(name, ".dcw.body-")) return true;
  return topDirectory && IsStateTemporary(name);
}

}  // namespace updater
