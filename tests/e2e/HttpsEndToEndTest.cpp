// The built updater against nginx over TLS, with a throwaway CA that the run
// trusts through SSL_CERT_FILE; and the server's view of connection reuse.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/EndToEnd.h"
#include "tests/support/EnvironmentVariable.h"

namespace updater {

namespace {

using namespace e2e;
using std::chrono::seconds;

// One access log line's request path, status and connection figures.
class HttpsEndToEndTest : public ::testing::Test {
 protected:
  // Runs once before the first test of each suite, derived fixtures' suites included, so the
  // openssl work is not repeated for every test. The tests only read the certificates.
  static void SetUpTestSuite() {
    certificatesDirectory_ = new TemporaryDirectory("updater-tls");
    certificates_ = new TestCertificates(certificatesDirectory_->path());
  }
  static void TearDownTestSuite() {
    // The certificates were made inside the directory, so the directory object goes last.
    delete certificates_;
    delete certificatesDirectory_;
  }

  void SetUp() override {
    ASSERT_TRUE(fs::exists(kUpdaterProgram)) << kUpdaterProgram << " is not built";
    fs::create_directories(release());
    fs::create_directories(client());
    clientProgram = PlaceClientProgram(client());
    nginx = StartNginx(certificates_->Server(), "nginx");
    // The child inherits the environment: the run trusts the test's CA.
    caFile_.emplace("SSL_CERT_FILE", certificates_->CaFile().string());
  }

  void TearDown() override { caFile_.reset(); }

  // `name` is the server's work directory below `temporary`, so two servers in one test keep their
  // logs and pid files apart while serving the same release directory. TLS has to be enabled
  // before Start. A failed start is reported with EXPECT because ASSERT cannot be used in a
  // function that returns a value; the caller still gets the server.
  std::unique_ptr<Nginx> StartNginx(const fs::path& certificate, const std::string& name) {
    auto server = std::make_unique<Nginx>(release(), temporary.path() / name, 256 * 1024);
    server->EnableTls(certificate, TestCertificates::KeyOf(certificate));
    EXPECT_TRUE(server->Start()) << server->ErrorText();
    return server;
  }

  fs::path release() const { return temporary.path() / "release"; }
  fs::path client() const { return temporary.path() / "client"; }

  // Returns at once with the updater running in the client directory, so a test can interrupt it.
  // Every run of a test names the same two output files, which RunUpdater reads afterwards.
  std::unique_ptr<ChildProcess> StartUpdater(const std::string& manifestUrl) {
    return std::make_unique<ChildProcess>(
        kUpdaterProgram, std::vector<std::string>{"--console", "url=" + manifestUrl + "&execute=" + clientProgram},
        client(), temporary.path() / "updater.out", temporary.path() / "updater.err");
  }

  // Past 30 seconds the status is nullopt, which equals no expected exit status, and the child is
  // killed when `updater` goes out of scope.
  UpdaterRun RunUpdater(const std::string& manifestUrl) {
    auto updater = StartUpdater(manifestUrl);
    return FinishRun(*updater, temporary.path() / "updater.out", temporary.path() / "updater.err", seconds(30));
  }

  // Size and digest come from `content`, so the entry is only right when the same bytes are
  // written to the release directory.
  static std::string Entry(const std::string& name, const std::string& content, const std::string& url) {
    return FileElement({.name = name, .path = "", .size = content.size(), .md5 = DigestOf(content), .urls = {url}});
  }
  void WriteManifest(const std::string& name, const std::string& entries) {
    WriteFile(release() / name, ManifestText(entries));
  }

  static TemporaryDirectory* certificatesDirectory_;
  static TestCertificates* certificates_;
  // Declared before `nginx` so that it is destroyed after it: the server, whose files are in here,
  // stops first.
  TemporaryDirectory temporary{"updater-https-e2e"};
  std::unique_ptr<Nginx> nginx;
  std::optional<ScopedEnvironmentVariable> caFile_;
  std::string clientProgram;
};

TemporaryDirectory* HttpsEndToEndTest::certificatesDirectory_ = nullptr;
TestCertificates* HttpsEndToEndTest::certificates_ = nullptr;

// Many files over one run: every one arrives, and the server sees them come
// over a few kept-alive connections (at most one per running download and
// the manifest's), not one connection per file.
class ConnectionReuseTest : public HttpsEndToEndTest, public testing::WithParamInterface<bool> {};

TEST_P(ConnectionReuseTest, AFreshInstallOfManyFilesReusesAFewConnections) {
  const bool tls = GetParam();
  // Used for the manifest and for every file, so a run stays with one scheme throughout.
  const auto url = [&](const std::string& path) { return tls ? nginx->TlsUrl(path) : nginx->Url(path); };
  constexpr int kFiles = 40;
  std::map<std::string, std::string> files;
  std::string entries;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "f" + std::to_string(i) + ".bin";
    // Length and seed differ from file to file (f0.bin has 16384 bytes from seed 100, f39.bin has
    // 16423 from seed 139), so content stored under the wrong name is noticed.
    files[name] = NoiseBytes(16 * 1024 + i, 100 + i);
    WriteFile(release() / name, files[name]);
    entries += Entry(name, files[name], url("/" + name));
  }
  WriteManifest("update.xml", entries);

  const UpdaterRun run = RunUpdater(url("/update.xml"));
  ASSERT_EQ(run.status, 0) << run.Describe();
  for (const auto& [name, content] : files) EXPECT_EQ(ReadFile(client() / name), content) << name;

  const std::vector<NginxAccess> accesses = nginx->Accesses();
  // 40 files and one manifest make 41 requests; a file fetched twice or a repeated attempt would
  // raise the count.
  ASSERT_EQ(accesses.size(), static_cast<std::size_t>(kFiles + 1)) << nginx->AccessLog();
  std::set<long> connections;
  long mostOnOne = 0;
  for (const NginxAccess& access : accesses) {
    EXPECT_EQ(access.status, 200) << access.path;
    connections.insert(access.connection);
    // The log numbers the requests within each connection, so the largest number is the length of
    // the busiest one; 2 already means a connection was used again.
    mostOnOne = std::max(mostOnOne, access.requestOnConnection);
  }
  // Room for the manifest's connection and six more. One connection per file would give about 40.
  EXPECT_LE(connections.size(), 7u) << nginx->AccessLog();
  EXPECT_GE(mostOnOne, 2) << nginx->AccessLog();
}

INSTANTIATE_TEST_SUITE_P(Schemes, ConnectionReuseTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Https" : "Http"; });

TEST_F(HttpsEndToEndTest, AKilledDownloadIsResumedOverTlsWithARangeRequest) {
  // Both manifests list the same file and digest and differ only in its address. At the slow rate
  // of 262144 bytes per second the 3,000,000 bytes take about 11 seconds, so the first run is
  // still downloading when it is killed.
  const std::string big = NoiseBytes(3'000'000, 7);
  WriteFile(release() / "big.bin", big);
  WriteManifest("slow.xml", Entry("big.bin", big, nginx->TlsUrl("/slow/big.bin")));
  WriteManifest("update.xml", Entry("big.bin", big, nginx->TlsUrl("/big.bin")));

  const fs::path partial = client() / "big.bin.dcw";
  {
    auto first = StartUpdater(nginx->TlsUrl("/slow.xml"));
    // The existence check comes first because file_size throws for a missing file.
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(partial) && fs::file_size(partial) > 100'000; }, seconds(10)));
    // SIGKILL gives the updater no chance to tidy up, so what is on disk is what a crash leaves.
    // Waiting for its end makes sure nothing still writes to the partial file when it is read
    // below.
    first->Signal(SIGKILL);
    first->Wait(seconds(5));
  }
  const std::string held = ReadFile(partial);
  ASSERT_GT(held.size(), 0u);
  // The rest is appended to these bytes, so they must be an exact beginning of the file.
  EXPECT_EQ(held, big.substr(0, held.size()));

  const UpdaterRun run = RunUpdater(nginx->TlsUrl("/update.xml"));
  ASSERT_EQ(run.status, 0) << run.Describe();
  EXPECT_EQ(ReadFile(client() / "big.bin"), big);
  EXPECT_FALSE(fs::exists(partial));
  std::vector<NginxAccess> fetches;
  for (const NginxAccess& access : nginx->Accesses()) {
    // The killed run's request was for /slow/big.bin, so only the second run's fetch is collected.
    if (access.path == "/big.bin") fetches.push_back(access);
  }
  ASSERT_EQ(fetches.size(), 1u);
  // 206 is the answer to a range request; a download begun again from the first byte would show
  // 200.
  EXPECT_EQ(fetches[0].status, 206);
}

TEST_F(HttpsEndToEndTest, APlainAddressRedirectedToHttpsIsFollowed) {
  const std::string content = NoiseBytes(50'000, 8);
  WriteFile(release() / "a.bin", content);
  WriteManifest("update.xml", Entry("a.bin", content, nginx->Url("/to-https/a.bin")));

  const UpdaterRun run = RunUpdater(nginx->Url("/to-https/update.xml"));
  ASSERT_EQ(run.status, 0) << run.Describe();
  EXPECT_EQ(ReadFile(client() / "a.bin"), content);
  std::vector<std::string> seen;
  for (const NginxAccess& access : nginx->Accesses()) {
    seen.push_back(access.path + " " + std::to_string(access.status));
  }
  // Sorted so that the comparison does not depend on the order of the log lines. Each of the two
  // addresses gives one 301 on the plain port and one 200 on the TLS port.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"/a.bin 200", "/to-https/a.bin 301", "/to-https/update.xml 301",
                                            "/update.xml 200"}));
}

// No downgrade: an https address redirected to http is refused with one line,
// for the manifest and for a file.
TEST_F(HttpsEndToEndTest, AnHttpsAddressRedirectedToHttpIsRefused) {
  const std::string content = NoiseBytes(5'000, 9);
  WriteFile(release() / "a.bin", content);
  WriteManifest("update.xml", Entry("a.bin", content, nginx->TlsUrl("/to-http/a.bin")));
  const struct {
    const char* name;
    std::string manifest;
    int status;
    // This is the https address that was asked, not the http one it redirects to. The first case
    // stops at the manifest; the second gets its manifest over TLS and stops at the file.
    std::string refused;  // the address refused
  } cases[] = {
      {"Manifest", nginx->TlsUrl("/to-http/update.xml"), 1, nginx->TlsUrl("/to-http/update.xml")},
      {"File", nginx->TlsUrl("/update.xml"), 1, nginx->TlsUrl("/to-http/a.bin")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case must find the message in its own run's log, not in lines left by the case before.
    fs::remove(client() / "update.log");
    const UpdaterRun run = RunUpdater(c.manifest);
    EXPECT_EQ(run.status, c.status) << run.Describe();
    EXPECT_FALSE(fs::exists(client() / "a.bin"));
    const std::string log = ReadFile(client() / "update.log");
    EXPECT_NE(log.find("下载文件" + c.refused + " 失败！https地址不能重定向到非https地址"), std::string::npos) << log;
  }
  // The redirections were not followed: the plain addresses were never asked
  // (the one /update.xml is the second case's own, over TLS).
  EXPECT_EQ(nginx->RequestCount("/a.bin"), 0u) << nginx->AccessLog();
  EXPECT_EQ(nginx->RequestCount("/update.xml"), 1u) << nginx->AccessLog();
}

// A server whose certificate the run does not trust is refused: no manifest,
// nothing written, and one line that says why, in the log and on stderr.
struct RefusalCase {
  const char* name;
  // A member function rather than a path, because the table of cases is built before
  // SetUpTestSuite has made the certificates.
  fs::path (TestCertificates::*certificate)() const;
  const char* reason;         // part of libcurl's reason (OpenSSL)
  const char* windowsReason;  // the same with Schannel
};

class CertificateRefusalTest : public HttpsEndToEndTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(CertificateRefusalTest, TheRunEndsWithOneLineThatSaysWhy) {
  // A second server beside the fixture's own, which this test never asks. The inner parentheses
  // are needed because a call binds tighter than ->*.
  auto refused = StartNginx((certificates_->*GetParam().certificate)(), "refused-nginx");
  const std::string content = "data\n";
  WriteFile(release() / "a.bin", content);
  WriteManifest("update.xml", Entry("a.bin", content, refused->TlsUrl("/a.bin")));
  const std::string address = refused->TlsUrl("/update.xml");

  const UpdaterRun run = RunUpdater(address);
  EXPECT_EQ(run.status, 1) << run.Describe();
  EXPECT_FALSE(fs::exists(client() / "a.bin"));
  // The TLS handshake fails before any HTTP request is sent, so the access log holds no GET.
  EXPECT_TRUE(refused->Accesses().empty()) << refused->AccessLog();
  const std::string log = ReadFile(client() / "update.log");
  const std::string start = "下载文件" + address + " 失败！服务器证书被拒绝：";
  std::vector<std::string> lines;
  std::istringstream stream(log);
  for (std::string line; std::getline(stream, line);) {
    // The prefix contains the full manifest address, so a second attempt that logged the refusal
    // again would make two lines and fail the count.
    if (line.find(start) != std::string::npos) lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 1u) << log;
  const std::string reason = TestsWindowsProgram() ? GetParam().windowsReason : GetParam().reason;
  EXPECT_NE(lines[0].find(reason), std::string::npos) << lines[0];
  EXPECT_NE(run.err.find(start), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(reason), std::string::npos) << run.err;
}

// Each row breaks one check only: the first certificate has the right names but an unknown signer,
// the second a trusted signer but another host's name.
INSTANTIATE_TEST_SUITE_P(Certificates, CertificateRefusalTest,
                         testing::Values(RefusalCase{"UnknownCa", &TestCertificates::UnknownCaServer,
                                                     "unable to get local issuer certificate",
                                                     "CertGetCertificateChain trust error"},
                                         RefusalCase{"OtherHostName", &TestCertificates::OtherHostServer,
                                                     "subject name", "failed to match connection hostname"}),
                         [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace updater
