// What a player allows the swarm for one run: whether peers are used at all,
// how fast this machine may upload, and how long it keeps sharing after the
// hand-off. A plain value built once by the program (app/) from the settings
// file beside the program and the launch text (the launch text wins).
#pragma once
#include <cstdint>
namespace updater {
struct SwarmSettings {
  bool enabled = true;                     // "p2p=0" turns peers off for the run
  std::uint32_t uploadKiBPerSecond = 256;  // "p2p-upload=": upload cap in KiB/s (0: no upload)
  std::uint32_t shareSeconds = 60;         // "p2p-share=": sharing after the hand-off, seconds
};
}  // namespace updater
