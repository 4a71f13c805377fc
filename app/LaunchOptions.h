// The launch text: pairs "key=value" joined by "&". Parsed once, at start-up;
// the front ends get what it says as RunSettings and ClientSettings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/run/ClientSettings.h"
#include "engine/run/RunSettings.h"

namespace updater {

struct LaunchOptions {
  std::vector<std::string> urls;  // "url=": candidate manifest addresses, in order
  std::string error;              // "error=": opened when the client program is missing
  std::string execute;            // "execute=": client program, relative to the client's directory
  std::uint16_t kindid = 0;       // "kindid="
  std::uint16_t serverid = 0;     // "serverid="
  std::string title;              // "title=": window caption; empty means "自动更新"
  std::string className;          // "class=": window class of a running client
  std::string language;           // "lang=": the player's language ("zh-CN", "en"); empty: the system's
  // The swarm's keys as given, nullopt when the text does not name them; read
  // by ApplyLaunchSwarmKeys (app/SwarmOptions.h), where they win over the
  // settings file.
  std::optional<std::string> p2p;        // "p2p="
  std::optional<std::string> p2pUpload;  // "p2p-upload="
  std::optional<std::string> p2pShare;   // "p2p-share="
};

// Fills every field of `options` from `text`: spaces (0x20) removed, each key
// looked up case-insensitively at its first occurrence anywhere in the text
// (also inside another pair), values keeping their case. "url=" is split at
// "|" with empty pieces dropped; "kindid=" and "serverid=" are trimmed and read
// as signed decimal (digits up to the first other character, none gives 0),
// kept modulo 65536. Other values are stored untrimmed. Bytes of multi-byte
// UTF-8 characters are never taken for spaces or letters. Never fails. Main
// thread, at start-up.
void ParseLaunchParameters(std::string_view text, LaunchOptions* options);

// The run's settings: the addresses of `options`, `fullCheck` (--verify),
// `swarm` (the settings file's and the launch text's, ApplyLaunchSwarmKeys),
// and the defaults for everything else.
RunSettings RunSettingsFrom(const LaunchOptions& options, bool fullCheck, const SwarmSettings& swarm = {});
// The client, the caption and the language of `options`: its "lang=", else
// `systemLanguage` (SystemLanguage::Tag()), else the default (ChooseLanguage).
ClientSettings ClientSettingsFrom(const LaunchOptions& options, const std::string& systemLanguage = "");

// The value after the first occurrence of `key` (which includes its "="), up
// to the next `delimiter` or the end (an empty delimiter runs to the end); empty
// when the key is absent. The search ignores ASCII letter case; the value keeps
// its case.
std::string ExtractParam(std::string_view text, std::string_view key, std::string_view delimiter);
// The same, nullopt when the key is absent (an empty value is "").
std::optional<std::string> FindParam(std::string_view text, std::string_view key, std::string_view delimiter);

// "execute=Tandora.exe&url=<default manifest address>?<n>", n from the
// standard generator before any srand call (so the same every run).
std::string DefaultLaunchText();

}  // namespace updater
