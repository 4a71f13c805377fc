#include "net/SystemNetwork.h"

#include <curl/curl.h>
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include "net/TransferService.h"
#include "net/windows/AutoProxy.h"
#include "os/File.h"
#include "os/windows/WideText.h"

namespace updater {

namespace {

constexpr std::size_t kLargestCaFile = 16u << 20;

std::string Environment(const wchar_t* name) {
  const wchar_t* value = _wgetenv(name);
  return value != nullptr ? windows::Narrow(value) : std::string();
}

struct CertificateStoreCloser {
  void operator()(HCERTSTORE store) const { CertCloseStore(store, 0); }
};

// The system's trusted roots as PEM, for a bundle that must keep them: curl
// with Schannel trusts only a given bundle once one is given.
void AppendSystemRoots(std::string& bundle) {
  const std::unique_ptr<void, CertificateStoreCloser> store(CertOpenSystemStoreW(0, L"ROOT"));
  if (store == nullptr) return;
  // Each certificate the enumeration hands out is freed by the next call.
  const CERT_CONTEXT* certificate = nullptr;
  while ((certificate = CertEnumCertificatesInStore(store.get(), certificate)) != nullptr) {
    DWORD length = 0;
    if (!CryptBinaryToStringA(certificate->pbCertEncoded, certificate->cbCertEncoded, CRYPT_STRING_BASE64HEADER,
                              nullptr, &length)) {
      continue;
    }
    std::string pem(length, '\0');
    if (CryptBinaryToStringA(certificate->pbCertEncoded, certificate->cbCertEncoded, CRYPT_STRING_BASE64HEADER,
                             pem.data(), &length)) {
      pem.resize(length);
      bundle += pem;
    }
  }
}

bool EnvironmentNamesProxy() {
  for (const wchar_t* name : {L"http_proxy", L"HTTPS_PROXY", L"https_proxy", L"ALL_PROXY", L"all_proxy"}) {
    if (!Environment(name).empty()) return true;
  }
  return false;
}

struct SystemProxy {
  std::string forHttp;  // host:port, empty for none
  std::string forHttps;
  std::string bypass;  // curl's NOPROXY list
  // An automatic configuration: a script's address, or the network's own
  // (WPAD) when `autoDetect`; asked first, the proxies above when it fails.
  std::wstring autoConfigUrl;
  bool autoDetect = false;
};

// "http=proxy:80;https=proxy:443" or one "proxy:8080" for every scheme.
SystemProxy ParseProxy(const std::string& proxies, const std::string& bypass) {
  SystemProxy proxy;
  std::size_t begin = 0;
  while (begin <= proxies.size()) {
    std::size_t end = proxies.find_first_of("; ", begin);
    if (end == std::string::npos) end = proxies.size();
    const std::string entry = proxies.substr(begin, end - begin);
    begin = end + 1;
    if (entry.empty()) continue;
    const std::size_t equals = entry.find('=');
    if (equals == std::string::npos) {
      if (proxy.forHttp.empty()) proxy.forHttp = entry;
      if (proxy.forHttps.empty()) proxy.forHttps = entry;
    } else if (entry.compare(0, equals, "http") == 0) {
      proxy.forHttp = entry.substr(equals + 1);
    } else if (entry.compare(0, equals, "https") == 0) {
      proxy.forHttps = entry.substr(equals + 1);
    }
  }
  // "<local>" (names without a dot) has no counterpart in curl's list; the
  // loopback names stand for it. "*.example.com" is curl's "example.com".
  begin = 0;
  while (begin <= bypass.size()) {
    std::size_t end = bypass.find_first_of("; ", begin);
    if (end == std::string::npos) end = bypass.size();
    std::string entry = bypass.substr(begin, end - begin);
    begin = end + 1;
    if (entry.empty()) continue;
    if (entry == "<local>") entry = "localhost,127.0.0.1";
    if (entry.starts_with("*.")) entry = entry.substr(2);
    if (!proxy.bypass.empty()) proxy.bypass += ',';
    proxy.bypass += entry;
  }
  return proxy;
}

// The user's settings as WinHTTP hands them out; their strings given back on
// every path.
struct UserProxySettings {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG settings{};

  UserProxySettings() = default;
  UserProxySettings(const UserProxySettings&) = delete;
  UserProxySettings& operator=(const UserProxySettings&) = delete;
  ~UserProxySettings() {
    for (wchar_t* text : {settings.lpszAutoConfigUrl, settings.lpszProxy, settings.lpszProxyBypass}) {
      if (text != nullptr) GlobalFree(text);
    }
  }
};

// The current user's proxy settings (Internet Options), read once per
// process.
const SystemProxy& CurrentUserProxy() {
  static const SystemProxy proxy = [] {
    UserProxySettings read;
    const WINHTTP_CURRENT_USER_IE_PROXY_CONFIG& settings = read.settings;
    if (!WinHttpGetIEProxyConfigForCurrentUser(&read.settings)) return SystemProxy{};
    const std::string proxies = settings.lpszProxy != nullptr ? windows::Narrow(settings.lpszProxy) : "";
    const std::string bypass = settings.lpszProxyBypass != nullptr ? windows::Narrow(settings.lpszProxyBypass) : "";
    SystemProxy parsed = ParseProxy(proxies, bypass);
    if (settings.lpszAutoConfigUrl != nullptr) parsed.autoConfigUrl = settings.lpszAutoConfigUrl;
    parsed.autoDetect = settings.fAutoDetect != FALSE;
    return parsed;
  }();
  return proxy;
}

}  // namespace

void* SystemNetwork::LoadCertificates() {
  auto bundle = std::make_unique<std::string>();  // handed to the caller on every path
  const std::string file = Environment(L"SSL_CERT_FILE");
  if (file.empty()) return bundle.release();
  std::string added;
  if (ReadWholeFile(file, kLargestCaFile, &added) != WholeFileRead::Read || added.empty()) return bundle.release();
  AppendSystemRoots(*bundle);
  *bundle += '\n';
  *bundle += added;
  return bundle.release();
}

void SystemNetwork::FreeCertificates(void* certificates) { delete static_cast<std::string*>(certificates); }

void SystemNetwork::ConfigureTransfer(void* handle, TransferService& service, const std::string& url) {
  CURL* const easy = static_cast<CURL*>(handle);
  const bool secure = url.size() >= 8 && _strnicmp(url.c_str(), "https://", 8) == 0;
  // Schannel checks against the system's store unless given a bundle; the
  // bundle, when SSL_CERT_FILE adds to the store, holds the store's roots too.
  // An http address gets it as well when a file is added: it may redirect
  // to an https one.
  if (secure || !Environment(L"SSL_CERT_FILE").empty()) {
    const auto* bundle = static_cast<const std::string*>(service.CaStore());
    if (bundle != nullptr && !bundle->empty()) {
      curl_blob blob{};
      blob.data = const_cast<char*>(bundle->data());
      blob.len = bundle->size();
      blob.flags = CURL_BLOB_NOCOPY;
      curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
    }
  }
  if (EnvironmentNamesProxy()) return;
  const SystemProxy& proxy = CurrentUserProxy();
  if (proxy.autoDetect || !proxy.autoConfigUrl.empty()) {
    if (const std::optional<std::string> configured =
            windows::AutoConfiguredProxy(url, proxy.autoConfigUrl, proxy.autoDetect)) {
      if (!configured->empty()) curl_easy_setopt(easy, CURLOPT_PROXY, configured->c_str());
      return;
    }
  }
  const std::string& chosen = secure ? proxy.forHttps : proxy.forHttp;
  if (chosen.empty()) return;
  curl_easy_setopt(easy, CURLOPT_PROXY, chosen.c_str());
  if (!proxy.bypass.empty()) curl_easy_setopt(easy, CURLOPT_NOPROXY, proxy.bypass.c_str());
}

}  // namespace updater
