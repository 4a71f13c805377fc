// The weak block checksum of the delta updates: two 16-bit sums over a window
// of bytes that can be moved along a file one byte at a time in constant time,
// as rsync describes it. a = sum of the bytes, b = sum of (length - i) * byte i,
// both modulo 2^16; the checksum is a + 2^16 * b.
#pragma once

#include <cstddef>
#include <cstdint>

namespace updater {

// A value type; no threads, no failure. The sums are kept modulo 2^32 and cut
// to 16 bits when read, which gives the same result as reducing each step.
class RollingChecksum {
 public:
  // Starts over on the window `data[0, size)`.
  void Reset(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    a_ = 0;
    b_ = 0;
    for (std::size_t i = 0; i < size; ++i) {
      a_ += bytes[i];
      b_ += a_;
    }
    size_ = static_cast<std::uint32_t>(size);
  }

  // Moves the window on by one byte: `leaving` was its first byte, `entering`
  // follows its last.
  void Roll(std::uint8_t leaving, std::uint8_t entering) {
    a_ += static_cast<std::uint32_t>(entering) - leaving;
    b_ += a_ - size_ * leaving;
  }

  std::uint32_t value() const { return (a_ & 0xFFFFu) | (b_ << 16); }

  // The checksum of one block, without a rolling object.
  static std::uint32_t Of(const void* data, std::size_t size) {
    RollingChecksum checksum;
    checksum.Reset(data, size);
    return checksum.value();
  }

 private:
  std::uint32_t a_ = 0;
  std::uint32_t b_ = 0;
  std::uint32_t size_ = 0;
};

}  // namespace updater
