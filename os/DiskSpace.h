// How much room a file system has left.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace updater {

// The bytes that an unprivileged writer may still use on the file system that
// holds `path` (statvfs: available blocks times the fragment size). Nothing
// when the file system cannot be asked (the path does not exist). Any thread.
std::optional<std::uint64_t> AvailableBytes(const std::string& path);

}  // namespace updater
