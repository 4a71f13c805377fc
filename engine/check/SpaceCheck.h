// Disk space: what fetching the files of a run needs on the client's file
// system, decided before anything is fetched.
#pragma once

#include <cstdint>
#include <string>

#include "engine/text/Message.h"

namespace updater {

// The room a run needs (computed by the run plan). The rule: every download in full, less what its partial download
// file
// (`<target>.dcw` whose header names the same md5) already holds, plus the
// largest transient copy one file makes while it is installed: the header
// removal copies the whole body beside the partial download file; a packed
// file is expanded into a temporary beside its target, whose length is not
// known before the download, so it counts as the larger of the download and
// the present target. Replaced targets free their space only once the new
// file is in place, so they are not counted as free.
// Sums of listed sizes saturate: a manifest cannot make a need wrap around
// to a small number.
struct SpaceNeed {
  std::uint64_t downloadBytes = 0;
  std::uint64_t largestCopyBytes = 0;
  std::uint64_t total() const;
};

// a + b, or the largest value when that does not fit.
std::uint64_t SaturatingSum(std::uint64_t a, std::uint64_t b);

// A listed size above this (1 PiB) is no file's: its entry is refused.
inline constexpr std::uint64_t kMaxEntryBytes = std::uint64_t{1} << 50;

// The line when the run needs more than is free, for the update log and the
// player: "磁盘空间不足：本次更新需要<needed>，客户端目录所在的磁盘只有<available>可用，没有下载任何文件！"
Message SpaceShortageMessage(std::uint64_t neededBytes, std::uint64_t availableBytes);

}  // namespace updater
