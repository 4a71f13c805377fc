/*
 * Describes a file as a list of per-block checksums plus a whole-file MD5, and converts that
 * description to and from its byte format. An index comes either from a file, read block by block,
 * or from content in memory; both paths use the same weak checksum and StrongBlockHash, so equal
 * content, block size and version give equal blocks. The encoder appends fields in a fixed order
 * and closes with a digest over them. The decoder reads those fields at fixed offsets, and each
 * check it makes guards a later read, division or allocation, so their order matters.
 */
#include "engine/fetch/BlockIndex.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/digest/Md5Digest.h"
#include "engine/fetch/RollingChecksum.h"
#include "os/File.h"
#include "os/Sha256Digest.h"

namespace updater {

namespace {

// A plain array without a terminating zero, so sizeof is exactly the 8 bytes written and compared.
constexpr char kMagic[8] = {'D', 'C', 'W', 'B', 'L', 'K', 'I', 'X'};
// Must stay equal to the size of BlockSum::strong, and with the 4-byte weak checksum add up to
// kBlockBytes: the decoder steps by 12 and copies 8 of them.
constexpr std::uint32_t kStrongBytes = 8;

void InitialiseSodium() {
  // sodium_init may be called from several threads and more than once.
  static const int ready = sodium_init();
  (void)ready;
}

// Shifting out the low byte first fixes the byte order on any host: 0x1000 becomes 00 10 00 00.
void Put32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}
void Put64(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}
std::uint32_t Get32(const unsigned char* at) {
  // Each byte is widened before the shift; left as int, a top byte of 0x80 or more would reach the
  // sign bit. Reading bytewise also works at any alignment.
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}
std::uint64_t Get64(const unsigned char* at) { return Get32(at) | static_cast<std::uint64_t>(Get32(at + 4)) << 32; }

std::array<std::uint8_t, BlockIndex::kChecksumBytes> IndexChecksum(const void* data, std::size_t size) {
  InitialiseSodium();
  std::array<std::uint8_t, BlockIndex::kChecksumBytes> digest{};
  crypto_generichash(digest.data(), digest.size(), static_cast<const unsigned char*>(data), size, nullptr, 0);
  return digest;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::uint64_t BlockCountFor(std::uint64_t length, std::uint32_t blockSize) {
  // Rounds up without adding blockSize - 1 first, which could overflow for a huge length taken
  // from a header. 10000 bytes at 4096 give 2 whole blocks and a rest of 1808, so 3; length 0
  // gives 0. blockSize must not be zero.
  return length / blockSize + (length % blockSize != 0 ? 1 : 0);
}

bool Fail(std::string* why, const char* reason) {
  if (why) *why = reason;
  return false;
}

}  // namespace

std::uint32_t BlockIndex::BlockLength(std::size_t number) const {
  // `number` must be below the block count, or the subtraction below wraps. With 10000 bytes at
  // 4096, block 2 starts at 8192 and has 1808 bytes.
  const std::uint64_t start = static_cast<std::uint64_t>(number) * blockSize;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(blockSize, fileLength - start));
}

std::array<std::uint8_t, 8> StrongBlockHash(const void* data, std::size_t size, std::uint32_t version) {
  std::array<std::uint8_t, 8> strong{};
  // The version decides the hash, so blocks compare equal only when both sides were hashed for the
  // same version.
  if (version == BlockIndex::kFirstVersion) {
    InitialiseSodium();
    std::array<std::uint8_t, 16> digest{};
    crypto_generichash(digest.data(), digest.size(), static_cast<const unsigned char*>(data), size, nullptr, 0);
    std::memcpy(strong.data(), digest.data(), strong.size());
    return strong;
  }
  std::optional<Sha256Digest::Bytes> digest = Sha256Of(data, size);
  if (!digest) {
    // The system's library failed: libsodium's SHA-256 gives the same digest.
    digest.emplace();
    InitialiseSodium();
    crypto_hash_sha256(digest->data(), static_cast<const unsigned char*>(data), size);
  }
  std::memcpy(strong.data(), digest->data(), strong.size());
  return strong;
}

std::uint32_t ChooseBlockSize(std::uint64_t length) {
  // Doubles until size * size reaches the length. For 100,000,000 bytes, 8192 squared is about 67
  // million, too small, so the result is 16384. The product is taken in 64 bits because it passes
  // 32 bits from 65536 on.
  std::uint32_t size = 4096;
  while (size < (1u << 20) && static_cast<std::uint64_t>(size) * size < length) size <<= 1;
  return size;
}

std::string EncodeBlockIndex(const BlockIndex& index) {
  std::string out(kMagic, sizeof kMagic);
  Put32(out, index.version);
  Put32(out, index.blockSize);
  Put64(out, index.fileLength);
  for (std::size_t i = 0; i + 1 < index.md5.size() && i < 32; i += 2) {
    out += static_cast<char>(HexValue(index.md5[i]) << 4 | HexValue(index.md5[i + 1]));
  }
  // The fields so far take 24 bytes and the MD5 16. An empty or short md5 is filled with zeros
  // here, so the block count still lands at offset 40.
  out.resize(40, '\0');
  Put32(out, static_cast<std::uint32_t>(index.blocks.size()));
  Put32(out, kStrongBytes);
  for (const BlockSum& block : index.blocks) {
    Put32(out, block.weak);
    out.append(reinterpret_cast<const char*>(block.strong.data()), block.strong.size());
  }
  // Taken last, since it covers the header and all block entries.
  const auto checksum = IndexChecksum(out.data(), out.size());
  out.append(reinterpret_cast<const char*>(checksum.data()), checksum.size());
  return out;
}

std::optional<BlockIndex> DecodeBlockIndex(std::string_view bytes, std::string* why) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  // Comes first so that the fixed header offsets read below, up to byte 47, lie inside the input.
  if (bytes.size() < BlockIndex::kHeaderBytes + BlockIndex::kChecksumBytes) {
    Fail(why, "shorter than a header");
    return std::nullopt;
  }
  if (bytes.size() > BlockIndex::kMaxIndexBytes) {
    Fail(why, "longer than any index");
    return std::nullopt;
  }
  if (std::memcmp(data, kMagic, sizeof kMagic) != 0) {
    Fail(why, "not a block index");
    return std::nullopt;
  }
  const std::uint32_t version = Get32(data + 8);
  if (version < BlockIndex::kFirstVersion || version > BlockIndex::kVersion) {
    Fail(why, "unknown version");
    return std::nullopt;
  }
  BlockIndex index;
  index.version = version;
  index.blockSize = Get32(data + 12);
  index.fileLength = Get64(data + 16);
  const std::uint32_t count = Get32(data + 40);
  // Also keeps a zero block size away from the division in BlockCountFor.
  if (index.blockSize < BlockIndex::kMinBlockSize || index.blockSize > BlockIndex::kMaxBlockSize) {
    Fail(why, "block size out of range");
    return std::nullopt;
  }
  // The computed count stays 64 bits wide, so a huge file length cannot be truncated into a
  // matching count.
  if (count > BlockIndex::kMaxBlocks || BlockCountFor(index.fileLength, index.blockSize) != count) {
    Fail(why, "block count does not fit the file length");
    return std::nullopt;
  }
  if (Get32(data + 44) != kStrongBytes) {
    Fail(why, "unknown strong hash length");
    return std::nullopt;
  }
  // Three blocks give 48 + 36 = 84, so the input must be exactly 100 bytes. This equality keeps
  // the checksum and the entry reads in bounds.
  const std::size_t body = BlockIndex::kHeaderBytes + static_cast<std::size_t>(count) * BlockIndex::kBlockBytes;
  if (bytes.size() != body + BlockIndex::kChecksumBytes) {
    Fail(why, "length does not match the block count");
    return std::nullopt;
  }
  const auto checksum = IndexChecksum(data, body);
  if (std::memcmp(checksum.data(), data + body, checksum.size()) != 0) {
    Fail(why, "index checksum does not match");
    return std::nullopt;
  }
  static const char* const kHex = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    // High digit first, in lowercase like FinalHex: byte 0xA7 becomes "a7".
    index.md5 += kHex[data[24 + i] >> 4];
    index.md5 += kHex[data[24 + i] & 15];
  }
  index.blocks.resize(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const unsigned char* at = data + BlockIndex::kHeaderBytes + static_cast<std::size_t>(i) * BlockIndex::kBlockBytes;
    index.blocks[i].weak = Get32(at);
    std::memcpy(index.blocks[i].strong.data(), at + 4, kStrongBytes);
  }
  return index;
}

BlockIndex IndexOfBytes(std::string_view content, std::uint32_t blockSize, std::uint32_t version) {
  BlockIndex index;
  index.version = version;
  index.blockSize = blockSize;
  index.fileLength = content.size();
  // blockSize must be nonzero, or the offset never advances. substr cuts the last block to what
  // remains; empty content yields no blocks.
  for (std::size_t offset = 0; offset < content.size(); offset += blockSize) {
    const std::string_view block = content.substr(offset, blockSize);
    index.blocks.push_back(
        {RollingChecksum::Of(block.data(), block.size()), StrongBlockHash(block.data(), block.size(), version)});
  }
  Md5Digest digest;
  digest.Update(content.data(), content.size());
  index.md5 = digest.FinalHex();
  return index;
}

std::optional<BlockIndex> BuildBlockIndex(const std::string& path, std::uint32_t blockSize, std::string* why,
                                          std::uint32_t version) {
  if (blockSize < BlockIndex::kMinBlockSize || blockSize > BlockIndex::kMaxBlockSize) {
    Fail(why, "block size out of range");
    return std::nullopt;
  }
  File file;
  if (file.Open(path, File::Access::Read) != File::OpenResult::Opened) {
    Fail(why, "cannot open the file");
    return std::nullopt;
  }
  const std::optional<std::uint64_t> length = file.Size();
  // Bounds the reserve below as well as the index size.
  if (!length || BlockCountFor(*length, blockSize) > BlockIndex::kMaxBlocks) {
    Fail(why, "too many blocks at this block size");
    return std::nullopt;
  }
  BlockIndex index;
  index.version = version;
  index.blockSize = blockSize;
  // The length is fixed here: bytes appended to the file later are not read.
  index.fileLength = *length;
  index.blocks.reserve(BlockCountFor(index.fileLength, blockSize));
  auto buffer = std::make_unique_for_overwrite<char[]>(blockSize);
  Md5Digest digest;
  for (std::uint64_t offset = 0; offset < index.fileLength; offset += blockSize) {
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(blockSize, index.fileLength - offset));
    if (!file.ReadExactlyAt(offset, buffer.get(), wanted)) {
      Fail(why, "read failed or the file shrank");
      return std::nullopt;
    }
    // The same buffer feeds the MD5 and the block sums, so one pass serves both and they describe
    // the same bytes even if the file changes meanwhile.
    digest.Update(buffer.get(), wanted);
    index.blocks.push_back(
        {RollingChecksum::Of(buffer.get(), wanted), StrongBlockHash(buffer.get(), wanted, index.version)});
  }
  index.md5 = digest.FinalHex();
  return index;
}

}  // namespace updater
