// The packed file's fixture and its packed bytes, for its portable tests
// (PackedFileTest.cpp) and those only Linux can run (linux/PackedFileOnLinuxTest.cpp).
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "tests/support/TemporaryDirectory.h"

namespace updater {

using Bytes = std::string;

inline Bytes Compressed(const Bytes& content) {
  uLongf size = compressBound(static_cast<uLong>(content.size()));
  Bytes out(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(content.data()),
                      static_cast<uLong>(content.size()), 9),
            Z_OK);
  out.resize(size);
  return out;
}

inline Bytes LengthField(std::uint32_t length) {
  return Bytes{static_cast<char>(length), static_cast<char>(length >> 8), static_cast<char>(length >> 16),
               static_cast<char>(length >> 24)};
}

inline Bytes Packed(const Bytes& content) {
  return LengthField(static_cast<std::uint32_t>(content.size())) + Compressed(content);
}

inline Bytes Sample(std::size_t size) {
  Bytes bytes(size, '\0');
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<char>((i % 97 < 60) ? 'a' + i % 7 : (x >> 16));
  }
  return bytes;
}

class PackedFileTest : public testing::Test {
 protected:
  std::string File(const std::string& name) const { return temporary_.File(name); }

  // Names in the directory, to show that no temporary file stays behind.
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(temporary_.path()))
      names.insert(entry.path().filename().string());
    return names;
  }

  TemporaryDirectory temporary_{"packed-test"};
};

}  // namespace updater
