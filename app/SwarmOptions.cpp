#include "app/SwarmOptions.h"

#include <cstdint>
#include <optional>

#include "os/File.h"
#include "os/ProgramLocation.h"

namespace updater {

namespace {

constexpr std::uint32_t kMostUploadKiBPerSecond = 2'097'151;  // libtorrent's cap is an int of bytes/s
constexpr std::uint32_t kMostShareSeconds = 86'400;
constexpr std::size_t kMostSettingsBytes = 64u << 10;

bool SameKey(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char x = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

// Unsigned decimal digits only, at most `most`.
std::optional<std::uint32_t> Number(std::string_view value, std::uint32_t most) {
  if (value.empty() || value.size() > 10) return std::nullopt;
  std::uint64_t number = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (number > most) return std::nullopt;
  return static_cast<std::uint32_t>(number);
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// What `key` takes, and what it holds now, for the line that refuses a value.
std::string Expected(std::string_view key, const SwarmSettings& settings) {
  if (SameKey(key, "p2p")) return "0 or 1; it stays " + std::string(settings.enabled ? "1" : "0");
  if (SameKey(key, "p2p-upload")) {
    return "KiB/s from 0 to " + std::to_string(kMostUploadKiBPerSecond) + "; it stays " +
           std::to_string(settings.uploadKiBPerSecond);
  }
  return "seconds from 0 to " + std::to_string(kMostShareSeconds) + "; it stays " +
         std::to_string(settings.shareSeconds);
}

// Applies one pair and says in `problems`, after `where`, why it was not.
void Apply(std::string_view key, std::string_view value, const std::string& where, SwarmSettings* settings,
           std::vector<std::string>* problems) {
  switch (ApplySwarmSetting(key, value, settings)) {
    case SettingOutcome::Set:
      return;
    case SettingOutcome::UnknownKey:
      problems->push_back(where + ": unknown key \"" + std::string(key) + "\", ignored");
      return;
    case SettingOutcome::BadValue:
      problems->push_back(where + ": " + std::string(key) + "=\"" + std::string(value) + "\" refused (" +
                          Expected(key, *settings) + ")");
      return;
  }
}

}  // namespace

SettingOutcome ApplySwarmSetting(std::string_view key, std::string_view value, SwarmSettings* settings) {
  if (SameKey(key, "p2p")) {
    if (value != "0" && value != "1") return SettingOutcome::BadValue;
    settings->enabled = value == "1";
  } else if (SameKey(key, "p2p-upload")) {
    const auto number = Number(value, kMostUploadKiBPerSecond);
    if (!number) return SettingOutcome::BadValue;
    settings->uploadKiBPerSecond = *number;
  } else if (SameKey(key, "p2p-share")) {
    const auto number = Number(value, kMostShareSeconds);
    if (!number) return SettingOutcome::BadValue;
    settings->shareSeconds = *number;
  } else {
    return SettingOutcome::UnknownKey;
  }
  return SettingOutcome::Set;
}

void ReadSwarmSettingsText(std::string_view text, const std::string& source, SwarmSettings* settings,
                           std::vector<std::string>* problems) {
  std::size_t number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = TrimBlanks(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    if (line.empty() || line.front() == '#') continue;
    const std::string where = source + ":" + std::to_string(number);
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      problems->push_back(where + ": not a line key=value, ignored");
      continue;
    }
    Apply(TrimBlanks(line.substr(0, equals)), TrimBlanks(line.substr(equals + 1)), where, settings, problems);
  }
}

SwarmSettings ReadSwarmSettingsFile(const std::string& path, bool named, std::vector<std::string>* problems) {
  SwarmSettings settings;
  std::string text;
  std::optional<SystemError> error;
  switch (ReadWholeFile(path, kMostSettingsBytes, &text, &error)) {
    case WholeFileRead::Read:
      ReadSwarmSettingsText(text, path, &settings, problems);
      break;
    case WholeFileRead::Missing:
      if (named) problems->push_back(path + ": no such file; the defaults hold");
      break;
    case WholeFileRead::Unreadable:
      problems->push_back(path + ": " + (error ? ShortReasonOf(*error) : std::string("cannot be read")) +
                          "; the defaults hold");
      break;
  }
  return settings;
}

void ApplyLaunchSwarmKeys(const LaunchOptions& options, SwarmSettings* settings, std::vector<std::string>* problems) {
  const std::pair<const char*, const std::optional<std::string>*> keys[] = {
      {"p2p", &options.p2p}, {"p2p-upload", &options.p2pUpload}, {"p2p-share", &options.p2pShare}};
  for (const auto& [key, value] : keys) {
    if (*value) Apply(key, **value, "launch text", settings, problems);
  }
}

std::string DefaultSettingsPath() {
  const std::string directory = ProgramLocation::ExecutableDirectory();
  return directory.empty() ? std::string() : directory + "/updater.settings";
}

}  // namespace updater
