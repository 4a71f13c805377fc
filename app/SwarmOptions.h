// The player's swarm settings (engine/swarm/SwarmSettings.h) from the two
// places a player sets them: the settings file beside the program
// ("updater.settings") and the launch text, whose keys win. The keys, in
// both: "p2p" (0 turns peers off, 1 on), "p2p-upload" (the upload cap in
// KiB/s, 0 to 2097151; 0: nothing is uploaded), "p2p-share" (seconds of
// sharing after the hand-off, 0 to 86400); values are unsigned decimal
// numbers. docs/swarm.md is the player's page of them.
//
// A bad value never stops a run: it is refused with one line (for standard
// error) and the value before it is kept. Main thread, at start-up.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/LaunchOptions.h"
#include "engine/swarm/SwarmSettings.h"

namespace updater {

enum class SettingOutcome {
  Set,         // the field the key names holds the value
  UnknownKey,  // not a key of the swarm's; nothing changed
  BadValue,    // not a value the key takes; nothing changed
};

// Sets the field `key` names (without "=", ASCII case ignored) from `value`.
SettingOutcome ApplySwarmSetting(std::string_view key, std::string_view value, SwarmSettings* settings);

// The text of a settings file over `settings`: one "key=value" a line, spaces
// and tabs around key and value ignored, CR LF line ends taken as LF, lines
// whose first other character is "#" and blank lines skipped. Each unknown
// key, bad value and line without "=" adds one line to `problems`, naming
// `source` and the line's number.
void ReadSwarmSettingsText(std::string_view text, const std::string& source, SwarmSettings* settings,
                           std::vector<std::string>* problems);

// The settings of the file at `path` over the defaults. A missing file gives
// the defaults, with a line in `problems` only when `named` (the --settings
// option named it); a file that cannot be read (a link, a directory, over
// 64 KiB, a read error) gives them with a line.
SwarmSettings ReadSwarmSettingsFile(const std::string& path, bool named, std::vector<std::string>* problems);

// The launch text's "p2p=", "p2p-upload=", "p2p-share=" over `settings`.
void ApplyLaunchSwarmKeys(const LaunchOptions& options, SwarmSettings* settings, std::vector<std::string>* problems);

// "updater.settings" in the program's own directory; empty when that
// directory is unknown (then only the launch text sets the swarm).
std::string DefaultSettingsPath();

}  // namespace updater
