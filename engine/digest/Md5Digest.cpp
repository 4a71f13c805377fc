#include "engine/digest/Md5Digest.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "os/File.h"

namespace updater {

namespace {

// Reads word `index` of a block, little-endian, from any alignment.
inline std::uint32_t LoadWord(const std::uint8_t* block, int index) {
  const std::uint8_t* p = block + 4 * index;
  if constexpr (std::endian::native == std::endian::little) {
    std::uint32_t word;
    std::memcpy(&word, p, sizeof word);  // one unaligned load on the targets we build for
    return word;
  } else {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
  }
}

// One step: a = b + ((a + f(b, c, d) + word + constant) <<< shift). MD5 is one
// long chain of dependent steps, so its speed is the latency of that chain:
// everything that does not need b (the step before's result) is added into a
// first, and each function is written so that b enters as late as possible.
//   F = (b & c) | (~b & d), as d ^ (b & (c ^ d)): c ^ d is ready early.
//   G = (b & d) | (c & ~d): the two parts have no bit in common, so they can
//       be added one after the other; c & ~d goes in before b is known.
//   H = b ^ c ^ d, as b ^ (c ^ d).
//   I = c ^ (b | ~d): ~d is ready early.
#define MD5_ROUND_TAIL(a, b, shift) (a) = std::rotl(static_cast<std::uint32_t>(a), shift) + (b)

#define MD5_STEP_F(a, b, c, d, word, constant, shift) \
  do {                                                \
    (a) += (word) + (constant);                       \
    (a) += (d) ^ ((b) & ((c) ^ (d)));                 \
    MD5_ROUND_TAIL(a, b, shift);                      \
  } while (0)

#define MD5_STEP_G(a, b, c, d, word, constant, shift) \
  do {                                                \
    (a) += (word) + (constant);                       \
    (a) += (c) & ~(d);                                \
    (a) += (b) & (d);                                 \
    MD5_ROUND_TAIL(a, b, shift);                      \
  } while (0)

#define MD5_STEP_H(a, b, c, d, word, constant, shift) \
  do {                                                \
    (a) += (word) + (constant);                       \
    (a) += (b) ^ ((c) ^ (d));                         \
    MD5_ROUND_TAIL(a, b, shift);                      \
  } while (0)

#define MD5_STEP_I(a, b, c, d, word, constant, shift) \
  do {                                                \
    (a) += (word) + (constant);                       \
    (a) += (c) ^ ((b) | ~(d));                        \
    MD5_ROUND_TAIL(a, b, shift);                      \
  } while (0)

// Runs the compression function over `blocks` consecutive 64-byte blocks,
// keeping the chaining values in registers between them.
void TransformBlocks(std::uint32_t state[4], const std::uint8_t* data, std::size_t blocks) {
  std::uint32_t a = state[0];
  std::uint32_t b = state[1];
  std::uint32_t c = state[2];
  std::uint32_t d = state[3];
  for (; blocks != 0; --blocks, data += 64) {
    const std::uint32_t x0 = LoadWord(data, 0), x1 = LoadWord(data, 1), x2 = LoadWord(data, 2), x3 = LoadWord(data, 3),
                        x4 = LoadWord(data, 4), x5 = LoadWord(data, 5), x6 = LoadWord(data, 6), x7 = LoadWord(data, 7),
                        x8 = LoadWord(data, 8), x9 = LoadWord(data, 9), x10 = LoadWord(data, 10),
                        x11 = LoadWord(data, 11), x12 = LoadWord(data, 12), x13 = LoadWord(data, 13),
                        x14 = LoadWord(data, 14), x15 = LoadWord(data, 15);
    const std::uint32_t aa = a, bb = b, cc = c, dd = d;

    MD5_STEP_F(a, b, c, d, x0, 0xd76aa478u, 7);
    MD5_STEP_F(d, a, b, c, x1, 0xe8c7b756u, 12);
    MD5_STEP_F(c, d, a, b, x2, 0x242070dbu, 17);
    MD5_STEP_F(b, c, d, a, x3, 0xc1bdceeeu, 22);
    MD5_STEP_F(a, b, c, d, x4, 0xf57c0fafu, 7);
    MD5_STEP_F(d, a, b, c, x5, 0x4787c62au, 12);
    MD5_STEP_F(c, d, a, b, x6, 0xa8304613u, 17);
    MD5_STEP_F(b, c, d, a, x7, 0xfd469501u, 22);
    MD5_STEP_F(a, b, c, d, x8, 0x698098d8u, 7);
    MD5_STEP_F(d, a, b, c, x9, 0x8b44f7afu, 12);
    MD5_STEP_F(c, d, a, b, x10, 0xffff5bb1u, 17);
    MD5_STEP_F(b, c, d, a, x11, 0x895cd7beu, 22);
    MD5_STEP_F(a, b, c, d, x12, 0x6b901122u, 7);
    MD5_STEP_F(d, a, b, c, x13, 0xfd987193u, 12);
    MD5_STEP_F(c, d, a, b, x14, 0xa679438eu, 17);
    MD5_STEP_F(b, c, d, a, x15, 0x49b40821u, 22);

    MD5_STEP_G(a, b, c, d, x1, 0xf61e2562u, 5);
    MD5_STEP_G(d, a, b, c, x6, 0xc040b340u, 9);
    MD5_STEP_G(c, d, a, b, x11, 0x265e5a51u, 14);
    MD5_STEP_G(b, c, d, a, x0, 0xe9b6c7aau, 20);
    MD5_STEP_G(a, b, c, d, x5, 0xd62f105du, 5);
    MD5_STEP_G(d, a, b, c, x10, 0x02441453u, 9);
    MD5_STEP_G(c, d, a, b, x15, 0xd8a1e681u, 14);
    MD5_STEP_G(b, c, d, a, x4, 0xe7d3fbc8u, 20);
    MD5_STEP_G(a, b, c, d, x9, 0x21e1cde6u, 5);
    MD5_STEP_G(d, a, b, c, x14, 0xc33707d6u, 9);
    MD5_STEP_G(c, d, a, b, x3, 0xf4d50d87u, 14);
    MD5_STEP_G(b, c, d, a, x8, 0x455a14edu, 20);
    MD5_STEP_G(a, b, c, d, x13, 0xa9e3e905u, 5);
    MD5_STEP_G(d, a, b, c, x2, 0xfcefa3f8u, 9);
    MD5_STEP_G(c, d, a, b, x7, 0x676f02d9u, 14);
    MD5_STEP_G(b, c, d, a, x12, 0x8d2a4c8au, 20);

    MD5_STEP_H(a, b, c, d, x5, 0xfffa3942u, 4);
    MD5_STEP_H(d, a, b, c, x8, 0x8771f681u, 11);
    MD5_STEP_H(c, d, a, b, x11, 0x6d9d6122u, 16);
    MD5_STEP_H(b, c, d, a, x14, 0xfde5380cu, 23);
    MD5_STEP_H(a, b, c, d, x1, 0xa4beea44u, 4);
    MD5_STEP_H(d, a, b, c, x4, 0x4bdecfa9u, 11);
    MD5_STEP_H(c, d, a, b, x7, 0xf6bb4b60u, 16);
    MD5_STEP_H(b, c, d, a, x10, 0xbebfbc70u, 23);
    MD5_STEP_H(a, b, c, d, x13, 0x289b7ec6u, 4);
    MD5_STEP_H(d, a, b, c, x0, 0xeaa127fau, 11);
    MD5_STEP_H(c, d, a, b, x3, 0xd4ef3085u, 16);
    MD5_STEP_H(b, c, d, a, x6, 0x04881d05u, 23);
    MD5_STEP_H(a, b, c, d, x9, 0xd9d4d039u, 4);
    MD5_STEP_H(d, a, b, c, x12, 0xe6db99e5u, 11);
    MD5_STEP_H(c, d, a, b, x15, 0x1fa27cf8u, 16);
    MD5_STEP_H(b, c, d, a, x2, 0xc4ac5665u, 23);

    MD5_STEP_I(a, b, c, d, x0, 0xf4292244u, 6);
    MD5_STEP_I(d, a, b, c, x7, 0x432aff97u, 10);
    MD5_STEP_I(c, d, a, b, x14, 0xab9423a7u, 15);
    MD5_STEP_I(b, c, d, a, x5, 0xfc93a039u, 21);
    MD5_STEP_I(a, b, c, d, x12, 0x655b59c3u, 6);
    MD5_STEP_I(d, a, b, c, x3, 0x8f0ccc92u, 10);
    MD5_STEP_I(c, d, a, b, x10, 0xffeff47du, 15);
    MD5_STEP_I(b, c, d, a, x1, 0x85845dd1u, 21);
    MD5_STEP_I(a, b, c, d, x8, 0x6fa87e4fu, 6);
    MD5_STEP_I(d, a, b, c, x15, 0xfe2ce6e0u, 10);
    MD5_STEP_I(c, d, a, b, x6, 0xa3014314u, 15);
    MD5_STEP_I(b, c, d, a, x13, 0x4e0811a1u, 21);
    MD5_STEP_I(a, b, c, d, x4, 0xf7537e82u, 6);
    MD5_STEP_I(d, a, b, c, x11, 0xbd3af235u, 10);
    MD5_STEP_I(c, d, a, b, x2, 0x2ad7d2bbu, 15);
    MD5_STEP_I(b, c, d, a, x9, 0xeb86d391u, 21);

    a += aa;
    b += bb;
    c += cc;
    d += dd;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

#undef MD5_STEP_F
#undef MD5_STEP_G
#undef MD5_STEP_H
#undef MD5_STEP_I
#undef MD5_ROUND_TAIL

}  // namespace

Md5Digest::Md5Digest() : buffer{}, count{0, 0}, state{0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u} {}

void Md5Digest::Transform(const std::uint8_t block[64]) { TransformBlocks(state.data(), block, 1); }

void Md5Digest::Update(const void* bytes, std::size_t length) {
  if (length == 0) return;
  const auto* input = static_cast<const std::uint8_t*>(bytes);

  const std::size_t buffered = (count[0] >> 3) & 63u;
  // The bit count is kept modulo 2^64 in two words.
  const std::uint64_t bits =
      (static_cast<std::uint64_t>(count[1]) << 32 | count[0]) + (static_cast<std::uint64_t>(length) << 3);
  count[0] = static_cast<std::uint32_t>(bits);
  count[1] = static_cast<std::uint32_t>(bits >> 32);

  if (buffered != 0) {
    const std::size_t room = 64 - buffered;
    if (length < room) {
      std::memcpy(buffer.data() + buffered, input, length);
      return;
    }
    std::memcpy(buffer.data() + buffered, input, room);
    Transform(buffer.data());
    input += room;
    length -= room;
  }
  // Whole blocks straight from the caller's memory.
  const std::size_t blocks = length / 64;
  if (blocks != 0) {
    TransformBlocks(state.data(), input, blocks);
    input += blocks * 64;
    length -= blocks * 64;
  }
  if (length != 0) std::memcpy(buffer.data(), input, length);
}

std::string Md5Digest::FinalHex() {
  std::uint8_t lengthBytes[8];
  for (int i = 0; i < 4; ++i) {
    lengthBytes[i] = static_cast<std::uint8_t>(count[0] >> (8 * i));
    lengthBytes[4 + i] = static_cast<std::uint8_t>(count[1] >> (8 * i));
  }
  const std::size_t buffered = (count[0] >> 3) & 63u;
  static const std::uint8_t kPadding[64] = {0x80};
  const std::size_t padding = buffered < 56 ? 56 - buffered : 120 - buffered;
  Update(kPadding, padding);
  Update(lengthBytes, 8);

  static const char kHex[] = "0123456789abcdef";
  std::string text(32, '0');
  for (int word = 0; word < 4; ++word) {
    for (int byte = 0; byte < 4; ++byte) {
      const unsigned value = (state[word] >> (8 * byte)) & 0xffu;
      text[8 * word + 2 * byte] = kHex[value >> 4];
      text[8 * word + 2 * byte + 1] = kHex[value & 15u];
    }
  }
  return text;
}

namespace {

// Plain reads, not mappings: a file that another process truncates while it is
// read gives a wrong digest (and a download), never a SIGBUS. Mapping was
// measured no faster here.
constexpr std::size_t kReadBytes = 1u << 20;

[[noreturn]] void ThrowSystemError(int code, const std::string& what) {
  throw std::system_error(code, std::generic_category(), what);
}

}  // namespace

std::string FileDigest(const std::string& path) {
  File file;
  switch (file.Open(path, File::Access::ReadStream)) {
    case File::OpenResult::Opened:
      break;
    case File::OpenResult::Missing:
      ThrowSystemError(ENOENT, "open " + path);
    case File::OpenResult::Directory:
      ThrowSystemError(EISDIR, "open " + path);
    case File::OpenResult::Unreadable:
      ThrowSystemError(file.error().number(), "open " + path);
    case File::OpenResult::SymbolicLink:
    case File::OpenResult::NotRegular:
      ThrowSystemError(EINVAL, "open " + path);
  }
  file.AdviseSequential();

  Md5Digest digest;
  const std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[kReadBytes]);
  for (;;) {
    const std::optional<std::size_t> got = file.Read(block.get(), kReadBytes);
    if (!got) ThrowSystemError(errno, "read " + path);
    if (*got == 0) break;
    digest.Update(block.get(), *got);
  }
  return digest.FinalHex();
}

bool IsDigestText(const std::string& text) {
  if (text.size() != 32) return false;
  for (const char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

bool SameDigest(const std::string& first, const std::string& second) {
  if (first.size() != second.size()) return false;
  for (std::size_t i = 0; i < first.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(first[i]) != lower(second[i])) return false;
  }
  return true;
}

}  // namespace updater
