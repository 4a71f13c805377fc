// The resume record of a delta update: which blocks of the new file are
// already assembled in "<target>.dcw.delta".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

// "<target>.dcw.delta" holds the new file being assembled (its first
// `fileLength` bytes: blocks copied from the old copy or fetched land at
// their own offsets, the rest is a hole) followed by this record, rewritten
// in place as blocks are done:
//
//   offset size
//        0    8  magic "DCWDELTA"
//        8    4  version, 1
//       12    4  block count
//       16    8  file length
//       24   16  the last 16 bytes of the block index (its own checksum:
//                names the index, and so the new file, the blocks belong to)
//       40    k  one bit per block, lowest bit first: 1 = its bytes are in place
//     40+k   16  BLAKE2b-128 digest of the bytes before it
//
// A record that does not read back whole, names another index, or whose
// digest does not match is worth nothing: the assembly starts over.
struct DeltaState {
  std::uint64_t fileLength = 0;
  std::array<std::uint8_t, 16> indexChecksum{};
  std::vector<bool> done;  // one flag per block

  // The record's length for `blocks` blocks.
  static std::size_t RecordBytes(std::size_t blocks);
};

std::string EncodeDeltaState(const DeltaState& state);

// Reads a record; empty when it is damaged or not one. Pure; any thread.
std::optional<DeltaState> DecodeDeltaState(std::string_view bytes);

}  // namespace updater
