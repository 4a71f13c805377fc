/*
 * Reports the bytes available to the calling user, which a quota can hold below the volume's free
 * space.
 */
#include "os/DiskSpace.h"

#include <windows.h>

#include "os/windows/WideText.h"

namespace updater {

std::optional<std::uint64_t> AvailableBytes(const std::string& path) {
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(windows::WidePath(path).c_str(), &available, nullptr, nullptr)) return std::nullopt;
  return static_cast<std::uint64_t>(available.QuadPart);
}

}  // namespace updater
