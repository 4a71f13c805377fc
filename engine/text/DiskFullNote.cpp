/*
 * Judges a failed write by the space left when asked, not by the write's own error.
 */
#include "engine/text/DiskFullNote.h"

#include <cstdint>
#include <optional>

#include "os/DiskSpace.h"

namespace updater {

namespace {

constexpr std::uint64_t kFullBelowBytes = 1'000'000;

}  // namespace

bool DiskLooksFull(const std::string& path) {
  std::optional<std::uint64_t> available = AvailableBytes(path);
  // The fallback asks about the parent: "/a/b" gives "/a", "/b" gives "/", and a bare "b" gives
  // ".".
  if (!available) {
    const std::size_t slash = path.rfind('/');
    available = AvailableBytes(slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash));
  }
  return available && *available < kFullBelowBytes;
}

Message WithDiskFullNote(Message message, const std::string& path, bool knownFull) {
  if (knownFull || DiskLooksFull(path)) message.Then(Message(TextId::DiskFullNote));
  return message;
}

}  // namespace updater
