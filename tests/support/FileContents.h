// Reading and writing whole files in tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace updater {

// The bytes of the file at `path`; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

// Replaces the file at `path` with `content`, making its parent directories
// first. `executable` gives it the mode rwxr-xr-x.
void WriteFile(const std::filesystem::path& path, const std::string& content, bool executable = false);

// `size` bytes of noise, the same for the same `start` on every run and system.
std::string RandomBytes(std::size_t size, std::uint32_t start);

}  // namespace updater
