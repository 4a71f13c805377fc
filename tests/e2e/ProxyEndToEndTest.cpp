// The built updater through squid, a caching proxy that asks for a login, to
// nginx: a release through it, plain and through its tunnel (CONNECT), and
// what a player reads when a manifest address fails with a status (the
// proxy's login refused, the server missing or down), in update.log and on
// the standard error alike.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/ReleaseFixture.h"
#include "tests/support/EnvironmentVariable.h"

namespace updater {

namespace {

using namespace e2e;

constexpr const char* kLogin = "player:s3cret";

class ProxyEndToEndTest : public ReleaseFixture {
 protected:
  void SetUp() override {
    ReleaseFixture::SetUp();
    squid = std::make_unique<Squid>(temporary.path() / "squid", "player", "s3cret");
    ASSERT_TRUE(squid->Start()) << squid->ErrorText();
    // Nothing of the test's own environment decides the way.
    for (const char* name : {"no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY", "HTTPS_PROXY"}) {
      cleared_.push_back(std::make_unique<ScopedEnvironmentVariable>(name, std::nullopt));
    }
  }
  void TearDown() override {
    proxies_.clear();
    cleared_.clear();
    squid.reset();
    ReleaseFixture::TearDown();
  }

  // Every run from here on goes through squid, with `login` (none: without one).
  void ThroughSquid(const std::string& login) {
    proxies_.clear();
    for (const char* name : {"http_proxy", "https_proxy"}) {
      proxies_.push_back(std::make_unique<ScopedEnvironmentVariable>(name, squid->ProxyUrl(login)));
    }
  }

  // nginx over TLS as well, trusted through SSL_CERT_FILE by the runs.
  Nginx& TlsNginx() {
    if (!tlsNginx_) {
      certificates_ = std::make_unique<TestCertificates>(temporary.path() / "certificates");
      tlsNginx_ = std::make_unique<Nginx>(release(), temporary.path() / "tls-nginx");
      tlsNginx_->EnableTls(certificates_->Server(), TestCertificates::KeyOf(certificates_->Server()));
      EXPECT_TRUE(tlsNginx_->Start()) << tlsNginx_->ErrorText();
      cleared_.push_back(
          std::make_unique<ScopedEnvironmentVariable>("SSL_CERT_FILE", certificates_->CaFile().string()));
    }
    return *tlsNginx_;
  }

  // Publishes `files` (name, content) and lists them at `url(name)`.
  void Publish(const std::vector<std::pair<std::string, std::string>>& files,
               const std::function<std::string(const std::string&)>& url) {
    std::string entries;
    for (const auto& [name, content] : files) {
      WriteFile(release() / name, content);
      entries += Entry(name, DigestOf(content), content.size(), {url("/" + name)});
    }
    WriteManifest(entries);
  }

  std::string UpdateLog() const { return fs::exists(client() / "update.log") ? ReadFile(client() / "update.log") : ""; }

  std::unique_ptr<Squid> squid;

 private:
  std::unique_ptr<TestCertificates> certificates_;
  std::unique_ptr<Nginx> tlsNginx_;
  std::vector<std::unique_ptr<ScopedEnvironmentVariable>> proxies_;
  std::vector<std::unique_ptr<ScopedEnvironmentVariable>> cleared_;
};

// A release through the caching proxy is current on every run: the second
// run gets the changed files, never the proxy's copy of the first release.
TEST_F(ProxyEndToEndTest, AReleaseThroughTheCachingProxyIsCurrentOnEveryRun) {
  ThroughSquid(kLogin);
  const auto url = [&](const std::string& path) { return nginx->Url(path); };
  Publish({{"a.txt", "first a"}, {"b.bin", NoiseBytes(200'000, 1)}}, url);
  UpdaterRun run = RunUpdater(LaunchText());
  ASSERT_EQ(run.status, 0) << run.Describe() << squid->AccessLog();
  EXPECT_EQ(ReadFile(client() / "a.txt"), "first a");

  Publish({{"a.txt", "second a, longer"}, {"b.bin", NoiseBytes(200'000, 2)}}, url);
  run = RunUpdater(LaunchText());
  ASSERT_EQ(run.status, 0) << run.Describe() << squid->AccessLog();
  EXPECT_EQ(ReadFile(client() / "a.txt"), "second a, longer");
  EXPECT_EQ(ReadFile(client() / "b.bin"), NoiseBytes(200'000, 2));
  // Every request went through squid with the login, and on to nginx.
  EXPECT_EQ(nginx->RequestCount("/update.xml"), 2u) << nginx->AccessLog();
  EXPECT_NE(squid->AccessLog().find(" player "), std::string::npos) << squid->AccessLog();
  EXPECT_EQ(UpdateLog().find("s3cret"), std::string::npos);
}

// An https release goes through the proxy's tunnel: the certificate is
// still nginx's, checked against the test's CA.
TEST_F(ProxyEndToEndTest, AnHttpsReleaseThroughTheProxysTunnelIsInstalled) {
  Nginx& tls = TlsNginx();
  ThroughSquid(kLogin);
  Publish({{"a.txt", "secure a"}}, [&](const std::string& path) { return tls.TlsUrl(path); });
  const UpdaterRun run = RunUpdater("url=" + tls.TlsUrl("/update.xml") + "&execute=" + clientProgram);
  ASSERT_EQ(run.status, 0) << run.Describe() << squid->AccessLog();
  EXPECT_EQ(ReadFile(client() / "a.txt"), "secure a");
  EXPECT_NE(squid->AccessLog().find("CONNECT"), std::string::npos) << squid->AccessLog();
}

// Through the tunnel a killed download is continued with a range: the
// proxy's answer to the CONNECT is never taken for the server's head (which
// would start the file over and append the range to it). The manifest comes
// over plain HTTP, so the file's own transfer opens the tunnel.
TEST_F(ProxyEndToEndTest, AKilledDownloadIsResumedThroughTheProxysTunnel) {
  Nginx& tls = TlsNginx();
  ThroughSquid(kLogin);
  const std::string big = NoiseBytes(3'000'000, 9);
  WriteFile(release() / "big.bin", big);
  WriteManifest(Entry("big.bin", DigestOf(big), big.size(), {tls.TlsUrl("/slow/big.bin")}), "slow.xml");
  WriteManifest(Entry("big.bin", DigestOf(big), big.size(), {tls.TlsUrl("/big.bin")}));
  const fs::path partial = client() / "big.bin.dcw";
  {
    auto first = StartUpdater(LaunchText("/slow.xml"), "first");
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(partial) && fs::file_size(partial) > 32 + 100'000; },
                          std::chrono::seconds(10)));
    first->Signal(SIGKILL);
    first->Wait(std::chrono::seconds(5));
  }
  const UpdaterRun run = RunUpdater(LaunchText());
  ASSERT_EQ(run.status, 0) << run.Describe();
  EXPECT_EQ(ReadFile(client() / "big.bin"), big);
  std::vector<NginxAccess> fetches;
  for (const NginxAccess& access : tls.Accesses()) {
    if (access.path == "/big.bin") fetches.push_back(access);
  }
  ASSERT_EQ(fetches.size(), 1u) << tls.AccessLog();
  EXPECT_EQ(fetches[0].status, 206);
}

// A manifest address that fails with a status has a line naming it and the
// status, in update.log and on stderr: a proxy that wants a login reads
// otherwise than a server that is missing or down.
struct StatusRow {
  const char* name;
  std::optional<std::string> login;  // through squid with this login; none: straight to nginx
  bool tls;                          // the address is nginx's https one
  const char* path;                  // on nginx; empty: on a port where nothing listens
  std::string line;                  // what follows the address in the line
};

void PrintTo(const StatusRow& row, std::ostream* out) { *out << row.name; }

const std::string kProxyLogin = "原因：代理服务器要求登录（HTTP 407）。";

const StatusRow kStatusRows[] = {
    {"NotOnTheServer", std::nullopt, false, "/missing.xml", " 失败，返回状态404 ！"},
    {"ProxyWithoutALogin", "", false, "/update.xml", " 失败，返回状态407 ！" + kProxyLogin},
    {"ProxyWithAWrongLogin", "player:wrong", false, "/update.xml", " 失败，返回状态407 ！" + kProxyLogin},
    {"ServerDownBehindTheProxy", kLogin, false, "", " 失败，返回状态503 ！"},
    {"TunnelWithoutALogin", "", true, "/update.xml", " 失败！" + kProxyLogin},
    {"TunnelWithAWrongLogin", "player:wrong", true, "/update.xml", " 失败！" + kProxyLogin},
    {"TunnelToAServerDown", kLogin, true, "", " 失败！原因：代理服务器返回 HTTP 503。"},
};

class ManifestStatusTest : public ProxyEndToEndTest, public ::testing::WithParamInterface<StatusRow> {};

TEST_P(ManifestStatusTest, EachFailedAddressIsNamedWithItsStatus) {
  const StatusRow& row = GetParam();
  Publish({{"a.txt", "new a"}}, [&](const std::string& path) { return nginx->Url(path); });
  std::string address;
  if (row.tls) {
    address = *row.path != '\0' ? TlsNginx().TlsUrl(row.path)
                                : "https://" + TlsHost() + ":" + std::to_string(FreePort()) + "/update.xml";
  } else {
    address = *row.path != '\0' ? nginx->Url(row.path) : "http://127.0.0.1:" + std::to_string(FreePort()) + "/u.xml";
  }
  if (row.login) ThroughSquid(*row.login);
  // A second address fails too: each has its own line.
  const std::string missing = nginx->Url("/missing.xml");
  const UpdaterRun run = RunUpdater("url=" + address + "|" + missing + "&execute=" + clientProgram);
  EXPECT_EQ(run.status, 1) << run.Describe();
  const std::string line = "下载文件" + address + row.line;
  const std::string log = UpdateLog();
  EXPECT_NE(log.find(line), std::string::npos) << log;
  EXPECT_NE(run.err.find(line), std::string::npos) << run.Describe();
  if (!row.login) return;  // the second address is the first's
  const std::string second = "下载文件" + missing + " 失败，返回状态" + (*row.login == kLogin ? "404" : "407");
  EXPECT_NE(log.find(second), std::string::npos) << log;
  EXPECT_EQ(log.find("wrong"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(client() / "a.txt"));
}

INSTANTIATE_TEST_SUITE_P(Rows, ManifestStatusTest, ::testing::ValuesIn(kStatusRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace updater
