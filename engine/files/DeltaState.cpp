/*
 * Turns a DeltaState into its byte record and back. Encoding writes the fixed fields, packs the
 * block flags into bits and ends with a digest of all that precedes it. Decoding checks magic,
 * version, exact length and digest before it fills a state, so a rejected record gives no partial
 * result.
 */
#include "engine/files/DeltaState.h"

#include <sodium.h>

#include <cstring>

namespace updater {

namespace {

constexpr char kMagic[8] = {'D', 'C', 'W', 'D', 'E', 'L', 'T', 'A'};
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kFixedBytes = 40;
constexpr std::size_t kDigestBytes = 16;

void Put(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint64_t Get(const unsigned char* at, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= static_cast<std::uint64_t>(at[i]) << (8 * i);
  return value;
}

std::array<unsigned char, kDigestBytes> Digest(const void* data, std::size_t size) {
  std::array<unsigned char, kDigestBytes> digest{};
  if (sodium_init() < 0) return digest;
  crypto_generichash(digest.data(), digest.size(), static_cast<const unsigned char*>(data), size, nullptr, 0);
  return digest;
}

}  // namespace

// The flags round up to whole bytes: 10 blocks need (10 + 7) / 8 = 2, so the record takes 40 + 2 +
// 16 = 58 bytes.
std::size_t DeltaState::RecordBytes(std::size_t blocks) { return kFixedBytes + (blocks + 7) / 8 + kDigestBytes; }

std::string EncodeDeltaState(const DeltaState& state) {
  std::string out(kMagic, sizeof kMagic);
  Put(out, kVersion, 4);
  Put(out, state.done.size(), 4);
  Put(out, state.fileLength, 8);
  out.append(reinterpret_cast<const char*>(state.indexChecksum.data()), state.indexChecksum.size());
  std::string bits((state.done.size() + 7) / 8, '\0');
  for (std::size_t i = 0; i < state.done.size(); ++i) {
    // Block 10 lands in byte 1 as bit 2, value 4; unused high bits of the last byte stay zero.
    if (state.done[i]) bits[i / 8] = static_cast<char>(bits[i / 8] | (1 << (i % 8)));
  }
  out += bits;
  const auto digest = Digest(out.data(), out.size());
  out.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  return out;
}

std::optional<DeltaState> DecodeDeltaState(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() < kFixedBytes + kDigestBytes || std::memcmp(data, kMagic, sizeof kMagic) != 0 ||
      Get(data + 8, 4) != kVersion) {
    return std::nullopt;
  }
  const std::size_t blocks = static_cast<std::size_t>(Get(data + 12, 4));
  // The block count comes from the record itself, so it must agree with the real length before it
  // decides how many flag bytes are read.
  if (bytes.size() != DeltaState::RecordBytes(blocks)) return std::nullopt;
  const std::size_t body = bytes.size() - kDigestBytes;
  const auto digest = Digest(data, body);
  if (std::memcmp(digest.data(), data + body, kDigestBytes) != 0) return std::nullopt;
  DeltaState state;
  state.fileLength = Get(data + 16, 8);
  std::memcpy(state.indexChecksum.data(), data + 24, state.indexChecksum.size());
  state.done.resize(blocks);
  for (std::size_t i = 0; i < blocks; ++i) state.done[i] = (data[kFixedBytes + i / 8] >> (i % 8)) & 1;
  return state;
}

}  // namespace updater
