#include "net/windows/AutoProxy.h"

#include <windows.h>
#include <winhttp.h>

#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "os/windows/WideText.h"

namespace updater::windows {

namespace {

struct InternetHandleCloser {
  void operator()(void* handle) const { WinHttpCloseHandle(handle); }
};
// A WinHTTP session, closed on every path.
using InternetHandle = std::unique_ptr<void, InternetHandleCloser>;

// The strings WinHTTP hands out in a WINHTTP_PROXY_INFO, given back on every path.
struct ProxyInfo {
  WINHTTP_PROXY_INFO info{};

  ProxyInfo() = default;
  ProxyInfo(const ProxyInfo&) = delete;
  ProxyInfo& operator=(const ProxyInfo&) = delete;
  ~ProxyInfo() {
    if (info.lpszProxy != nullptr) GlobalFree(info.lpszProxy);
    if (info.lpszProxyBypass != nullptr) GlobalFree(info.lpszProxyBypass);
  }
};

// The origin ("scheme://host:port/") an automatic configuration is asked for:
// a script decides by the address, and every file of one server gets the
// same answer in practice.
std::string OriginOf(const std::string& url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const std::size_t path = url.find_first_of("/?#", scheme + 3);
  return url.substr(0, path == std::string::npos ? url.size() : path) + "/";
}

// Asks the system (WinHTTP runs the script, or looks for the network's) for
// the proxy of `url`. Nothing when no answer came; "" when the answer is to
// go direct; otherwise the first proxy named, as "host:port".
std::optional<std::string> AskAutoConfiguration(const std::string& url, const std::wstring& scriptUrl,
                                                bool autoDetect) {
  const InternetHandle session(
      WinHttpOpen(L"updater", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (session == nullptr) return std::nullopt;
  // A script that does not come within these bounds is given up: the run
  // goes on with the proxies named beside it.
  WinHttpSetTimeouts(session.get(), 5000, 5000, 5000, 5000);
  WINHTTP_AUTOPROXY_OPTIONS options{};
  if (!scriptUrl.empty()) {
    options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = scriptUrl.c_str();
  } else if (autoDetect) {
    options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  } else {
    return std::nullopt;
  }
  options.fAutoLogonIfChallenged = TRUE;
  ProxyInfo answer;
  const std::wstring address = windows::Wide(url);
  if (!WinHttpGetProxyForUrl(session.get(), address.c_str(), &options, &answer.info)) return std::nullopt;
  std::string list = answer.info.lpszProxy != nullptr ? windows::Narrow(answer.info.lpszProxy) : "";
  if (answer.info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) list.clear();
  return list.substr(0, list.find_first_of("; \t"));
}

}  // namespace

std::optional<std::string> AutoConfiguredProxy(const std::string& url, const std::wstring& scriptUrl, bool autoDetect) {
  static std::mutex mutex;
  static std::map<std::tuple<std::string, std::wstring, bool>, std::optional<std::string>> answers;
  const auto key = std::make_tuple(OriginOf(url), scriptUrl, autoDetect);
  std::lock_guard lock(mutex);
  const auto known = answers.find(key);
  if (known != answers.end()) return known->second;
  return answers[key] = AskAutoConfiguration(std::get<0>(key), scriptUrl, autoDetect);
}

}  // namespace updater::windows
