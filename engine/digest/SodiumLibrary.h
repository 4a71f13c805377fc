// The few libsodium services the engine shares: start-up and base64.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace updater {

// Initialises libsodium once per process; true when it is usable. Any thread
// (libsodium's own initialisation is thread-safe; this only remembers it).
bool SodiumReady();

// Decodes standard base64 (with padding, no white space inside) that must
// come to exactly `expectedBytes` bytes; false for anything else. Any thread.
bool DecodeBase64(std::string_view text, std::size_t expectedBytes, std::vector<unsigned char>* bytes);

}  // namespace updater
