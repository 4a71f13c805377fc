// The block index of a release file: what the delta update needs to know of
// the new file to find which of its blocks a player's old copy holds already.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

// File format, version 2 (all numbers little-endian; published beside the
// file as "<file>.blocks" by updater-manifest --blocks):
//
//   offset size
//        0    8  magic "DCWBLKIX"
//        8    4  version, 2 (1 is read too)
//       12    4  block size in bytes, 512 .. 16 MiB
//       16    8  file length in bytes
//       24   16  MD5 digest of the file (raw bytes)
//       40    4  block count: ceil(file length / block size), at most kMaxBlocks
//       44    4  strong hash bytes per block, 8
//       48 12*n  per block, in file order: the weak checksum (RollingChecksum,
//                4 bytes) and the block's strong hash: the first 8 bytes of
//                its SHA-256 digest (version 1: of its BLAKE2b-128 digest,
//                libsodium crypto_generichash, no key); the last block may
//                be shorter than the block size
//   48+12n   16  BLAKE2b-128 digest of all the bytes before it
//
// Nothing else may follow. The whole index is at most kMaxIndexBytes long, so
// a reader knows before it fetches how much it may have to hold.
struct BlockSum {
  std::uint32_t weak = 0;
  std::array<std::uint8_t, 8> strong{};
};

struct BlockIndex {
  // Version 2 differs from 1 in the strong hash only: a delta plan hashes
  // every block of the old copy, and the system's SHA-256 (os/Sha256Digest.h,
  // with the processor's SHA instructions) runs at about three times the
  // speed of libsodium's BLAKE2b-128.
  static constexpr std::uint32_t kVersion = 2;
  static constexpr std::uint32_t kFirstVersion = 1;
  static constexpr std::uint32_t kMinBlockSize = 512;
  static constexpr std::uint32_t kMaxBlockSize = 16u << 20;
  static constexpr std::uint32_t kMaxBlocks = 1u << 20;
  static constexpr std::size_t kHeaderBytes = 48;
  static constexpr std::size_t kBlockBytes = 12;
  static constexpr std::size_t kChecksumBytes = 16;
  static constexpr std::size_t kMaxIndexBytes = kHeaderBytes + kMaxBlocks * kBlockBytes + kChecksumBytes;

  std::uint32_t version = kVersion;  // which strong hash the blocks carry
  std::uint32_t blockSize = 0;
  std::uint64_t fileLength = 0;
  std::string md5;  // 32 lowercase hexadecimal digits
  std::vector<BlockSum> blocks;

  // The length of block `number` (the last one may be short).
  std::uint32_t BlockLength(std::size_t number) const;
};

// The strong hash of one block as an index of `version` stores it. Any thread.
std::array<std::uint8_t, 8> StrongBlockHash(const void* data, std::size_t size, std::uint32_t version);

// The block size updater-manifest picks for a file of `length` bytes: the
// power of two nearest above sqrt(length) (fewer, larger blocks as files
// grow, so the index stays near 12 * sqrt(length) bytes), at least 4 KiB, at
// most 1 MiB.
std::uint32_t ChooseBlockSize(std::uint64_t length);

// The index bytes of `index`, in the format above.
std::string EncodeBlockIndex(const BlockIndex& index);

// Reads index bytes. Every count in the header is checked against the bytes
// actually given and the limits above before anything is allocated, and the
// trailing digest must match. Empty on any fault, with a short English reason
// in `why` when given. Pure; any thread.
std::optional<BlockIndex> DecodeBlockIndex(std::string_view bytes, std::string* why = nullptr);

// The index of `content` at `blockSize` (no limits checked: for content in
// memory, tests and the fuzz harness).
BlockIndex IndexOfBytes(std::string_view content, std::uint32_t blockSize,
                        std::uint32_t version = BlockIndex::kVersion);

// Builds the index of the file at `path` (streamed: memory is the index and one
// block), in format `version` (1 for updaters that read no other). Empty, with
// a reason in `why`, when the file cannot be read or its length does not fit
// the limits at this block size.
std::optional<BlockIndex> BuildBlockIndex(const std::string& path, std::uint32_t blockSize, std::string* why = nullptr,
                                          std::uint32_t version = BlockIndex::kVersion);

}  // namespace updater
