// A file's permission bits in tests, on both systems with one expectation:
// Linux keeps the bits; Windows keeps none, and there every mode reads as 0.
#pragma once

#include <filesystem>

namespace updater {

// The permission bits of the file at `path` (st_mode & 07777); 0 on Windows.
unsigned ModeOf(const std::filesystem::path& path);

// Sets the permission bits of the file at `path` (chmod); nothing on Windows.
// Returns ModeAsKept(mode): what ModeOf then reads.
unsigned SetMode(const std::filesystem::path& path, unsigned mode);

// The mode ModeOf reads for a file given `mode`: `mode` on Linux, 0 on Windows.
unsigned ModeAsKept(unsigned mode);

}  // namespace updater
