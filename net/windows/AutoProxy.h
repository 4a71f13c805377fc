// The proxy an automatic configuration gives: the script named in the user's
// Internet Options, or the network's own (WPAD) when "automatically detect
// settings" is on. WinHTTP fetches and runs the script. Internal to
// net/windows.
#pragma once

#include <optional>
#include <string>

namespace updater::windows {

// The proxy for `url` from the script at `scriptUrl` (when not empty), else
// from the network's when `autoDetect`. Asked once per origin (scheme, host
// and port) and process, since a script may take a while and a search of
// the network longer still (each is given up after 5 s of silence); every
// file of one server gets the same answer. Nothing when no answer came (no
// script fetched or run, nothing detected: the caller falls back to the
// proxies named beside it); "" to go direct; otherwise "host:port" of the
// first proxy named. Any thread; a caller waits while another asks.
std::optional<std::string> AutoConfiguredProxy(const std::string& url, const std::wstring& scriptUrl, bool autoDetect);

}  // namespace updater::windows
