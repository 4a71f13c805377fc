// Bytes to digest and files of them, for the digest's portable tests
// (Md5DigestTest.cpp) and those only Linux can run (linux/FileDigestOnLinuxTest.cpp).
#pragma once

#include <cstddef>
#include <fstream>
#include <string>
#include <vector>

namespace updater {

// `size` bytes of a fixed pattern that repeats every 256.
inline std::vector<unsigned char> Pattern(std::size_t size) {
  std::vector<unsigned char> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 3);
  return bytes;
}

inline void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace updater
