/*
 * Answers questions about disk space with sums that cannot wrap, sizes as text, messages, and a
 * probe for a nearly full disk.
 */
#include "engine/check/SpaceCheck.h"

#include <cstdio>
#include <limits>

#include "engine/digest/Md5Digest.h"
#include "engine/files/PartialDownload.h"
#include "engine/report/MessageFormat.h"
#include "os/DiskSpace.h"

namespace updater {

namespace {

constexpr std::uint64_t kFullBelowBytes = 1'000'000;

}  // namespace

std::uint64_t SaturatingSum(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
  // The test itself cannot overflow: with b = 10, any a above kLargest - 10 gives kLargest.
  return a > kLargest - b ? kLargest : a + b;
}

std::uint64_t SpaceNeed::total() const { return SaturatingSum(downloadBytes, largestCopyBytes); }

std::uint64_t HeldPartialBytes(const std::string& localPath, const std::string& md5) {
  return HeldPartialBody(localPath + ".dcw", md5).value_or(0);
}

std::string FormatMegabytes(std::uint64_t bytes) {
  char text[48];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

Message SpaceShortageMessage(std::uint64_t neededBytes, std::uint64_t availableBytes) {
  return Message(TextId::SpaceShortage, {FormatMegabytes(neededBytes), FormatMegabytes(availableBytes)});
}

bool DiskLooksFull(const std::string& path) {
  std::optional<std::uint64_t> available = AvailableBytes(path);
  if (!available) {
    const std::size_t slash = path.rfind('/');
    // For a missing "a/b.bin" this asks about "a", for "/b.bin" about "/", and for "b.bin" about
    // ".".
    available = AvailableBytes(slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash));
  }
  // If neither query gives an answer the result is false, so an unknown state is not reported as
  // full.
  return available && *available < kFullBelowBytes;
}

Message WithDiskFullNote(Message message, const std::string& path, bool knownFull) {
  // `knownFull` comes first and spares the query.
  if (knownFull || DiskLooksFull(path)) message.Then(Message(TextId::DiskFullNote));
  return message;
}

}  // namespace updater
