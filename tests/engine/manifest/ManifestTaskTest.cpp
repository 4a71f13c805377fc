#include "engine/manifest/ManifestTask.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/digest/Md5Digest.h"
#include "engine/fetch/DownloadTask.h"
#include "engine/manifest/TrustedKeys.h"
#include "os/Clock.h"
#include "os/ShownPath.h"
#include "tests/engine/manifest/ManifestTaskFixture.h"
#include "tests/engine/manifest/TestSigner.h"
#include "tests/support/Digest.h"
#include "tests/support/FileContents.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TemporaryDirectory.h"

namespace updater {

namespace {

namespace fs = std::filesystem;
using Response = ScriptedHttpServer::Response;

// The cast to unsigned char is needed because toupper is undefined for negative values, which a
// plain char may have.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST_F(ManifestTaskTest, SendsTheFiveHeaderLinesInOrder) {
  RunWithManifest("");
  const auto requests = server_.RequestsFor("/update.xml");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].requestLine.rfind("GET /update.xml HTTP/1.", 0), 0u) << requests[0].requestLine;
  std::vector<std::string> ours;
  for (const std::string& line : requests[0].headerLines) {
    for (const char* name : {"Accept:", "Accept-Language:", "Host:", "Connection:", "User-Agent:"}) {
      if (line.rfind(name, 0) == 0) ours.push_back(line);
    }
  }
  // The lines are added in the order Accept, Accept-Language, Host,
  // Connection, User-Agent; libcurl always sends Host right after the request
  // line, so on the wire it comes first.
  EXPECT_EQ(ours, Calls({
                      "Host: 127.0.0.1",
                      "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8",
                      "Accept-Language: zh-cn",
                      "Connection: Keep-Alive",
                      "User-Agent: Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1; Trident/4.0; SLCC2; "
                      ".NET CLR 2.0.50727; .NET CLR 3.5.30729; .NET CLR 3.0.30729; .NET4.0C; .NET4.0E)",
                  }));
}

// An answer other than 200 names the address and the status (a proxy's 407
// that it asks for a login), and the next address is tried: a player tells
// a proxy's login from an outage.
TEST_F(ManifestTaskTest, AnAnswerOtherThan200IsLoggedWithItsStatusAndTheNextAddressIsTried) {
  for (int status : {404, 500, 503, 206, 407}) {
    SCOPED_TRACE(status);
    sink_ = std::make_unique<RecordingSink>(client_);
    server_.ClearScript("/first.xml");
    server_.Script("/first.xml", Response::Status(status, "<manifest/>"));
    server_.Script("/second.xml", Response::Ok(Manifest("<file name='a.dll' must='YES'/>")));
    const std::string line = "log 下载文件" + server_.Url("/first.xml") + " 失败，返回状态" + std::to_string(status) +
                             " ！" + (status == 407 ? "原因：代理服务器要求登录（HTTP 407）。" : "");
    EXPECT_EQ(RunWith({server_.Url("/first.xml"), server_.Url("/second.xml")}),
              Calls({"event 3", line, "event 5", "task a.dll"}));
  }
}

// An HTML page, an empty body, a cut-off document, a compressed body, XML
// without a manifest: no manifest came from that address, so it is logged
// and the next one is tried.
TEST_F(ManifestTaskTest, ABodyThatIsNotAManifestIsAFailedAttempt) {
  // "<manifest/>" as gzip writes it: what a server that compresses without
  // being asked sends.
  const std::string gzipped(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xb3\xc9\x4d\xcc\xcb\x4c\x4b\x2d\x2e\xd1"
      "\xb7\x03\x00\xed\x37\xc9\x8b\x0b\x00\x00\x00",
      31);
  for (const std::string& body :
       {std::string("<html><body>Welcome</body></html>"), std::string(), std::string("<manifest><filelist>"), gzipped,
        std::string("<?xml version='1.0'?><other><manifest/></other>")}) {
    SCOPED_TRACE(body);
    sink_ = std::make_unique<RecordingSink>(client_);
    server_.ClearScript("/page");
    server_.Script("/page", Response::Ok(body));
    server_.Script("/second.xml", Response::Ok(Manifest("<file name='a.dll' must='YES'/>")));
    const std::string page = server_.Url("/page");
    EXPECT_EQ(RunWith({page, server_.Url("/second.xml")}),
              Calls({"event 3", "log 更新清单" + page + " 被拒绝：内容不是含有manifest元素的XML文档", "event 5",
                     "task a.dll"}));
  }
}

TEST_F(ManifestTaskTest, WhenNoAddressDeliversAManifestNoneIsReported) {
  server_.Script("/page", Response::Ok("<html/>"));
  EXPECT_EQ(RunWith({server_.Url("/page")}),
            Calls({"event 3", "log 更新清单" + server_.Url("/page") + " 被拒绝：内容不是含有manifest元素的XML文档"}));
}

// An empty list is a valid answer: there is nothing to update, and a later address must not
// override it. The third body puts its file in an element that is not a filelist, which also
// counts as no files.
TEST_F(ManifestTaskTest, AManifestThatListsNoFilesEndsTheSearch) {
  for (const char* body : {"<manifest/>", "<?xml version='1.0'?><manifest><filelist/></manifest>",
                           "<manifest><list><file name='a.dll' must='YES'/></list></manifest>"}) {
    SCOPED_TRACE(body);
    sink_ = std::make_unique<RecordingSink>(client_);
    server_.ClearScript("/empty.xml");
    server_.Script("/empty.xml", Response::Ok(body));
    server_.Script("/second.xml", Response::Ok(Manifest("<file name='a.dll' must='YES'/>")));
    // Event 5 without any task: the manifest was accepted and asked for nothing.
    EXPECT_EQ(RunWith({server_.Url("/empty.xml"), server_.Url("/second.xml")}), Calls({"event 3", "event 5"}));
  }
  // The second address would have delivered a task, so the missing request proves that the search
  // stopped.
  EXPECT_TRUE(server_.RequestsFor("/second.xml").empty());
}

TEST_F(ManifestTaskTest, UnusableAddressesAreLoggedAndSkipped) {
  std::string refused;
  {
    ScriptedHttpServer closed;
    refused = closed.Url("/update.xml");
  }  // nothing listens there any more
  server_.Script("/update.xml", Response::Ok(Manifest("<file name='a.dll' must='YES'/>")));
  const std::string good = server_.Url("/update.xml");
  std::vector<std::string> calls = RunWith(
      {"", "127.0.0.1/update.xml", "http://127.0.0.1:99999/update.xml", "ftp://127.0.0.1/update.xml", refused, good});
  // The refused connection's line names it, in libcurl's words.
  ASSERT_EQ(calls.size(), 7u);
  const std::string connectLine = "log 下载文件" + refused + " 失败！原因：无法连接服务器（";
  EXPECT_EQ(calls[4].substr(0, connectLine.size()), connectLine);
  calls[4] = "refused";
  EXPECT_EQ(calls,
            Calls({"event 3", "log 解析下载文件127.0.0.1/update.xml 失败！",
                   "log 解析下载文件http://127.0.0.1:99999/update.xml 失败！",
                   "log 解析下载文件ftp://127.0.0.1/update.xml 服务类型失败！", "refused", "event 5", "task a.dll"}));
}

TEST_F(ManifestTaskTest, FetchesChangedFilesAndMissingOnesOnlyWhenRequired) {
  const std::string content = "current content";
  const std::string digest = DigestOf(content);
  for (const char* name : {"current.dll", "upper.dll", "changed.dll", "nomd5.dll"}) {
    WriteFile(name, content);
  }
  EXPECT_EQ(RunWithManifest("<file name='missing.dll' md5='" + digest +
                            "'/>"
                            "<file name='required.dll' must='YES' md5='" +
                            digest +
                            "'/>"
                            "<file name='lowermust.dll' must='yes'/>"
                            "<file name='current.dll' must='YES' md5=' " +
                            digest +
                            " '/>"
                            "<file name='upper.dll' md5='" +
                            Upper(digest) +
                            "'/>"
                            "<file name='changed.dll' md5='" +
                            DigestOf("new content") +
                            "'/>"
                            "<file name='nomd5.dll'/>"),
            Calls({"event 3", "event 5", "task required.dll", "task upper.dll", "task changed.dll", "task nomd5.dll"}));
}

TEST_F(ManifestTaskTest, KeepsEveryLocalPathInsideTheClientDirectory) {
  EXPECT_EQ(RunWithManifest("<file path='bin/data' name='a.dll' must='YES'/>"
                            "<file path='\\bin\\data\\' name='b.dll' must='YES'/>"
                            "<file name='c.dll' must='YES'/>"
                            "<file path='../outside' name='d.dll' must='YES'/>"
                            "<file path='bin/../..' name='e.dll' must='YES'/>"
                            "<file path='C:\\Windows' name='f.dll' must='YES'/>"
                            "<file path='bin' name='' must='YES'/>"
                            "<file path='bin' name='../../g.dll' must='YES'/>"
                            "<file path='bin' name='/etc/h.dll' must='YES'/>"
                            "<file path='bin/../data' name='i.dll' must='YES'/>"),
            Calls({"event 3", "event 5", "task bin/data/a.dll", "task bin/data/b.dll", "task c.dll",
                   "log 文件路径../outside 超出客户端目录！", "log 文件路径bin/../.. 超出客户端目录！",
                   "log 文件路径C:\\Windows 超出客户端目录！", "log 文件名 无效！", "log 文件名../../g.dll 无效！",
                   "log 文件名/etc/h.dll 无效！", "task data/i.dll"}));
  EXPECT_EQ(sink_->Task(0).localPath(), client_ + "/bin/data/a.dll");
}

TEST_F(ManifestTaskTest, FillsTheTaskFromTheEntry) {
  RunWithManifest(
      "<file name=' run.exe ' path='bin' size='0x10' version='2' md5='abc' must='YES'"
      " execute='YES' register='YES' unzip='YES'>"
      "<url>   </url><url> http://one/run.exe </url><url>http://two/run.exe</url></file>"
      // Above 32 bits, yet small enough that the fetches fit on the test's disk.
      "<file name='big.dat' size='4294967312' must='YES'/>"
      "<file name='negative.dat' size='-5' must='YES' execute='yes'/>"
      "<file name='word.dat' size='abc' must='YES'/>");
  DownloadTask& run = sink_->Task(0);
  EXPECT_EQ(run.name(), "run.exe");
  EXPECT_EQ(run.localPath(), client_ + "/bin/run.exe");
  EXPECT_EQ(run.order().urls, Calls({"http://one/run.exe", "http://two/run.exe"}));
  EXPECT_EQ(run.order().md5, "abc");
  EXPECT_EQ(run.progress().size(), 16u);
  EXPECT_TRUE(run.order().must && run.order().execute && run.order().registerServer && run.order().unzip);
  EXPECT_EQ(run.order().runParameters, "");
  EXPECT_EQ(run.progress().state(), DownloadState::Waiting);
  EXPECT_EQ(sink_->Task(1).progress().size(), 4294967312ull);
  EXPECT_TRUE(sink_->Task(1).order().urls.empty());
  EXPECT_EQ(sink_->Task(2).progress().size(), 0u);
  EXPECT_FALSE(sink_->Task(2).order().execute || sink_->Task(2).order().registerServer || sink_->Task(2).order().unzip);
  EXPECT_EQ(sink_->Task(3).progress().size(), 0u);
}

// `mode` travels to the task; one that asks for set-id, set-group-id or sticky,
// or that is not octal, refuses the whole entry with a log line, and the file
// on disk is left alone.
TEST_F(ManifestTaskTest, ModeIsHandedOverAndSpecialBitsRefuseTheEntry) {
  WriteFile("setuid.bin", "old");
  EXPECT_EQ(
      RunWithManifest("<file name='run.sh' must='YES' mode='755'/>"
                      "<file name='doc.txt' must='YES' mode=' 0640 '/>"
                      "<file name='plain.txt' must='YES'/>"
                      "<file name='setuid.bin' must='YES' mode='4755'/>"
                      "<file name='sticky.bin' must='YES' mode='1777'/>"
                      "<file name='word.bin' must='YES' mode='rwxr-xr-x'/>"
                      "<file name='decimal.bin' must='YES' mode='493'/>"),
      Calls({"event 3", "event 5", "task run.sh", "task doc.txt", "task plain.txt",
             "log 文件setuid.bin 的权限4755 含有set-id或sticky位，拒绝更新！",
             "log 文件sticky.bin 的权限1777 含有set-id或sticky位，拒绝更新！",
             "log 文件word.bin 的权限rwxr-xr-x 无效，拒绝更新！", "log 文件decimal.bin 的权限493 无效，拒绝更新！"}));
  EXPECT_EQ(sink_->Task(0).order().mode, std::optional<std::uint32_t>(0755));
  EXPECT_EQ(sink_->Task(1).order().mode, std::optional<std::uint32_t>(0640));
  EXPECT_EQ(sink_->Task(2).order().mode, std::nullopt);
  EXPECT_EQ(ReadFile(fs::path(client_) / "setuid.bin"), "old");
}

TEST_F(ManifestTaskTest, ALocalFileThatCannotBeCheckedFailsAloneNotTheAttempt) {
  fs::create_directories(fs::path(client_) / "data.pak");  // exists, cannot be digested
  server_.Script("/first.xml", Response::Ok(Manifest("<file name='a.dll' must='YES'/>"
                                                     "<file name='data.pak' md5='x'/>"
                                                     "<file name='b.dll' must='YES'/>")));
  server_.Script("/second.xml", Response::Ok(Manifest("<file name='c.dll' must='YES'/>")));
  EXPECT_EQ(RunWith({server_.Url("/first.xml"), server_.Url("/second.xml")}),
            Calls({"event 3", "event 5", "task a.dll",
                   "log 检查文件" + ShownPath(client_ + "/data.pak") + " 失败，这是一个目录！", "task data.pak",
                   "task b.dll"}));
  EXPECT_TRUE(server_.RequestsFor("/second.xml").empty());
}

TEST_F(ManifestTaskTest, LaterAttemptNeverHandsOverAPathTwice) {
  fs::create_directories(fs::path(client_) / "data.pak");
  // The sink fails once while the first attempt hands its list over (as an
  // allocation could); the obstacle is gone then, so the second address's
  // identical manifest gets through the whole list.
  bool failed = false;
  sink_->onLog = [this, &failed] {
    if (failed) return;
    failed = true;
    fs::remove_all(fs::path(client_) / "data.pak");
    throw std::runtime_error("the sink could not take the line");
  };
  const std::string manifest = Manifest(
      "<file name='a.dll' must='YES'/><file path='bin' name='b.dll' must='YES'/>"
      "<file name='data.pak' must='YES' md5='x'/><file name='c.dll' must='YES'/>"
      "<file path='./' name='a.dll' must='YES'/>");
  server_.Script("/first.xml", Response::Ok(manifest));
  server_.Script("/second.xml", Response::Ok(manifest));
  const std::string first = server_.Url("/first.xml");
  EXPECT_EQ(RunWith({first, server_.Url("/second.xml")}),
            Calls({"event 3", "event 5", "task a.dll", "task bin/b.dll",
                   "log 检查文件" + ShownPath(client_ + "/data.pak") + " 失败，这是一个目录！",
                   "log 下载文件" + first + " 失败！", "event 5", "task data.pak", "task c.dll"}));
}

TEST_F(ManifestTaskTest, OversizedBodyFailsTheAttempt) {
  const std::string manifest = Manifest("<file name='a.dll' must='YES'/>");
  // One byte too many, with and without Content-Length.
  Response announced = Response::Ok(manifest + " ");
  Response unannounced = Response::Ok(manifest + " ");
  unannounced.sendContentLength = false;
  server_.Script("/announced.xml", announced);
  server_.Script("/unannounced.xml", unannounced);
  server_.Script("/update.xml", Response::Ok(manifest));
  const std::string first = server_.Url("/announced.xml");
  const std::string second = server_.Url("/unannounced.xml");
  ManifestTask task;
  task.SetMaxManifestBytes(manifest.size());
  ASSERT_TRUE(task.SetSink(sink_.get()));
  for (const std::string& url : {first, second, server_.Url("/update.xml")}) task.AddUrl(url);
  task.Run();
  EXPECT_EQ(sink_->Calls(), Calls({"event 3", "log 下载文件" + first + " 失败！", "log 下载文件" + second + " 失败！",
                                   "event 5", "task a.dll"}));
}

TEST_F(ManifestTaskTest, ThreadReportsCompletedAfterEveryAddressFailed) {
  {
    ManifestTask task;
    ASSERT_TRUE(task.SetSink(sink_.get()));
    task.AddUrl(server_.Url("/missing.xml"));
    task.AddUrl("gopher://127.0.0.1/update.xml");
    task.Start();
    ASSERT_TRUE(sink_->WaitForCompleted());
  }
  EXPECT_EQ(sink_->Calls(), Calls({"event 3", "log 下载文件" + server_.Url("/missing.xml") + " 失败，返回状态404 ！",
                                   "log 解析下载文件gopher://127.0.0.1/update.xml 服务类型失败！", "event 6"}));
}

// The wait for event 6 must not hang when there was nothing to try, so an empty address list still
// gives the start and the end event.
TEST_F(ManifestTaskTest, ThreadWithoutAddressesReportsCompleted) {
  {
    ManifestTask task;
    ASSERT_TRUE(task.SetSink(sink_.get()));
    task.Start();
    ASSERT_TRUE(sink_->WaitForCompleted());
  }
  EXPECT_EQ(sink_->Calls(), Calls({"event 3", "event 6"}));
}

TEST_F(ManifestTaskTest, AbandonEndsAStalledFetch) {
  Response stalled = Response::Ok("");
  // The server takes the request and then sends nothing, not even a status line, so the fetch
  // waits inside the transfer.
  stalled.ending = ScriptedHttpServer::Ending::StallBeforeHead;
  server_.Script("/stalled.xml", stalled);
  server_.Script("/update.xml", Response::Ok(Manifest("<file name='a.dll' must='YES'/>")));
  {
    ManifestTask task;
    // Long enough that only the abandon can end the attempt within the test.
    task.SetTransferLimits(TransferLimits{60, 60});
    ASSERT_TRUE(task.SetSink(sink_.get()));
    task.AddUrl(server_.Url("/stalled.xml"));
    task.AddUrl(server_.Url("/update.xml"));
    task.Start();
    // Waits until the request has reached the server; abandoning earlier would test a task that
    // had not begun to fetch.
    ASSERT_TRUE(server_.WaitForRequests(1, std::chrono::seconds(10)));
    // Has to end the running transfer as well as the search, as the next lines check.
    task.Abandon();
    ASSERT_TRUE(sink_->WaitForCompleted());
  }
  // An abandoned fetch is no failed download: no log line appears, and the thread still reports
  // its end.
  EXPECT_EQ(sink_->Calls(), Calls({"event 3", "event 6"}));
  // The second address would have answered at once, so the missing request shows that abandoning
  // stops the whole search.
  EXPECT_TRUE(server_.RequestsFor("/update.xml").empty());
}

// The refusal is told by the return value and the member stays null, so a caller can notice it
// before starting the task.
TEST_F(ManifestTaskTest, NullSinkIsRefused) {
  ManifestTask task;
  EXPECT_FALSE(task.SetSink(nullptr));
  EXPECT_EQ(task.sink, nullptr);
}

// Signed manifests: the task trusts `trusted_`; the clock says 2030-01-01.
class SignedManifestTest : public ManifestTaskTest {
 public:
  class FixedClock final : public Clock {
   public:
    std::uint32_t TickCount() override { return 0; }
    // 1893456000 is 2030-01-01T00:00:00Z in seconds since 1970: 60 years with 15 leap days are
    // 21915 days of 86400 seconds. The expiry dates below are chosen around this moment.
    std::time_t Now() override { return 1893456000; }
  };

  // The attributes go into the root tag as they are, so a test chooses release and expiry freely.
  // Public and static, like the public Serve, so that the rows of the case table can use it from
  // outside the class.
  static std::string SignedManifest(const std::string& rootAttributes, const std::string& files) {
    return "<?xml version=\"1.0\"?>\n<manifest " + rootAttributes + "><filelist>" + files + "</filelist></manifest>\n";
  }

  // Serves `body` at `path` and `signature` (unless empty) at `path`.minisig.
  void Serve(const std::string& path, const std::string& body, const std::string& signature) {
    server_.Script(path, Response::Ok(body));
    // With an empty signature no answer is set up for the .minisig path, which is how a missing
    // signature is staged.
    if (!signature.empty()) server_.Script(path + ".minisig", Response::Ok(signature));
  }

 protected:
  // Like RunWith, but with the key of trusted_ as the sole trusted one and the fixed clock. Keys,
  // clock, sink and addresses are set before Run. The clock is passed by pointer and belongs to
  // the fixture, so it outlives the task.
  std::vector<std::string> RunSigned(const std::vector<std::string>& urls) {
    ManifestTask task;
    TrustedKeys keys;
    keys.AddKeyFile(trusted_.PublicKeyFile(), "test key");
    task.SetTrustedKeys(keys);
    task.SetClock(&clock_);
    EXPECT_TRUE(task.SetSink(sink_.get()));
    for (const std::string& url : urls) task.AddUrl(url);
    task.Run();
    return sink_->Calls();
  }

  // The release the client directory remembers, as raw text with its line end.
  std::string Record() const { return ReadFile(fs::path(client_) / "update.release"); }

  TestSigner trusted_{0x11};
  FixedClock clock_;
};

TEST_F(SignedManifestTest, AManifestSignedByATrustedKeyIsUsedAndItsReleaseRemembered) {
  for (const bool prehashed : {true, false}) {
    SCOPED_TRACE(prehashed);
    sink_ = std::make_unique<RecordingSink>(client_);
    const std::string body =
        SignedManifest("release='3' expires='2030-06-01T00:00:00Z'", "<file name='a.dll' must='YES'/>");
    server_.ClearScript("/update.xml");
    server_.ClearScript("/update.xml.minisig");
    Serve("/update.xml", body, trusted_.Sign(body, prehashed));
    EXPECT_EQ(RunSigned({server_.Url("/update.xml")}), Calls({"event 3", "event 5", "task a.dll"}));
    EXPECT_EQ(Record(), "3\n");
  }
}

TEST_F(SignedManifestTest, TheSignatureIsFetchedBesideTheManifestBeforeItsQuery) {
  const std::string body = SignedManifest("release='1'", "<file name='a.dll' must='YES'/>");
  // The signature is left out here because Serve would append .minisig after the query.
  Serve("/update.xml?channel=live", body, "");
  // The suffix goes on the path and the query stays behind it, so an address with parameters asks
  // for the signature with the same parameters.
  server_.Script("/update.xml.minisig?channel=live", Response::Ok(trusted_.Sign(body)));
  EXPECT_EQ(RunSigned({server_.Url("/update.xml?channel=live")}), Calls({"event 3", "event 5", "task a.dll"}));
}

// One way an address's manifest fails its check. Each row serves it at the
// first address and a good signed manifest at the second.
struct RefusedCase {
  // Used as the last part of the test's name, so it needs to be unique and free of spaces.
  const char* name;
  // Sets up the first address (/first.xml) and the state before the run.
  std::function<void(SignedManifestTest& test, ScriptedHttpServer& server, const TestSigner& trusted,
                     const std::string& client)>
      arrange;
  const char* reason;  // the log line after "更新清单<first> 被拒绝："
};

// The fixture already derives from a plain test class, so the parameter is added through the
// interface class instead of TestWithParam.
class RefusedManifestTest : public SignedManifestTest, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedManifestTest, IsLoggedWithWhatFailedAndTheNextAddressIsTried) {
  GetParam().arrange(*this, server_, trusted_, client_);
  // The good manifest has release 5, which fits the rows: it equals the release recorded by the
  // row about an older one, and it would be refused if the expired release 6 had been remembered.
  const std::string good = SignedManifest("release='5'", "<file name='b.dll' must='YES'/>");
  Serve("/second.xml", good, trusted_.Sign(good));
  const std::string first = server_.Url("/first.xml");
  std::string reason = GetParam().reason;
  // The server's port is not known when the table is written, so rows use the text PORT. The 21
  // characters from "http" to "PORT" are replaced by the real base address.
  if (const std::size_t port = reason.find("http://127.0.0.1:PORT"); port != std::string::npos) {
    reason.replace(port, 21, server_.Url(""));
  }
  // The first address adds one log line and no event 5, and none of its files is handed over:
  // b.dll comes from the second manifest.
  EXPECT_EQ(RunSigned({first, server_.Url("/second.xml")}),
            Calls({"event 3", "log 更新清单" + first + " 被拒绝：" + reason, "event 5", "task b.dll"}));
}

// Asks for a required file that would be run, the kind of entry that must not get through from a
// refused manifest.
const std::string kListing = "<file name='a.dll' must='YES' execute='YES'/>";

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedManifestTest,
    testing::Values(
        RefusedCase{"OneByteTampered",
                    [](SignedManifestTest& test, ScriptedHttpServer&, const TestSigner& trusted, const std::string&) {
                      std::string body = SignedManifestTest::SignedManifest("release='5'", kListing);
                      const std::string signature = trusted.Sign(body);
                      body[body.find("a.dll")] = 'x';
                      test.Serve("/first.xml", body, signature);
                    },
                    "密钥A011111111111111 的签名与更新清单不符"},
        RefusedCase{"SignatureMissing",
                    [](SignedManifestTest& test, ScriptedHttpServer&, const TestSigner&, const std::string&) {
                      test.Serve("/first.xml", SignedManifestTest::SignedManifest("release='5'", kListing), "");
                    },
                    "无法下载它的签名http://127.0.0.1:PORT/first.xml.minisig"},
        RefusedCase{"SignedByAnUntrustedKey",
                    [](SignedManifestTest& test, ScriptedHttpServer&, const TestSigner&, const std::string&) {
                      const std::string body = SignedManifestTest::SignedManifest("release='5'", kListing);
                      test.Serve("/first.xml", body, TestSigner(0x22).Sign(body));
                    },
                    "签名所用的密钥A022222222222222 不受信任"},
        RefusedCase{"SignatureTruncated",
                    [](SignedManifestTest& test, ScriptedHttpServer&, const TestSigner& trusted, const std::string&) {
                      const std::string body = SignedManifestTest::SignedManifest("release='5'", kListing);
                      const std::string signature = trusted.Sign(body);
                      test.Serve("/first.xml", body, signature.substr(0, signature.size() / 2));
                    },
                    "签名文件已损坏：the signature line is not the base64 text of a minisign signature"},
        RefusedCase{"SignatureIsGarbage",
                    [](SignedManifestTest& test, ScriptedHttpServer&, const TestSigner&, const std::string&) {
                      test.Serve("/first.xml", SignedManifestTest::SignedManifest("release='5'", kListing),
                                 "\x89PNG\r\n\x1a\n");
                    },
                    "签名文件已损坏：the first line is not an untrusted comment"},
        RefusedCase{
            "OlderReleaseThanOneAcceptedBefore",
            [](SignedManifestTest& test, ScriptedHttpServer&, const TestSigner& trusted, const std::string& client) {
              WriteFile(fs::path(client) / "update.release", "5\n");
              const std::string body = SignedManifestTest::SignedManifest("release='4'", kListing);
              test.Serve("/first.xml", body, trusted.Sign(body));
            },
            "它的版本号4 比之前接受的版本号5 旧"},
        RefusedCase{"Expired",
                    [](SignedManifestTest& test, ScriptedHttpServer&, const TestSigner& trusted, const std::string&) {
                      const std::string body =
                          SignedManifestTest::SignedManifest("release='6' expires='2029-12-31T23:59:59Z'", kListing);
                      test.Serve("/first.xml", body, trusted.Sign(body));
                    },
                    "它已于2029-12-31T23:59:59Z过期"},
        RefusedCase{"SignedButNotAManifest",
                    [](SignedManifestTest& test, ScriptedHttpServer&, const TestSigner& trusted, const std::string&) {
                      test.Serve("/first.xml", "<html/>", trusted.Sign("<html/>"));
                    },
                    "内容不是含有manifest元素的XML文档"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// The signature cannot be fetched and there is no second address. The record then has neither
// event 5 nor a task, although the manifest itself was delivered.
TEST_F(SignedManifestTest, WithEveryAddressRefusedNoManifestIsReportedAndNothingHandedOver) {
  const std::string body = SignedManifest("release='5'", kListing);
  Serve("/update.xml", body, "");
  EXPECT_EQ(RunSigned({server_.Url("/update.xml")}),
            Calls({"event 3", "log 更新清单" + server_.Url("/update.xml") + " 被拒绝：无法下载它的签名" +
                                  server_.Url("/update.xml.minisig")}));
  // Refused manifests must not write the record, or their release could block a genuine one later.
  EXPECT_FALSE(fs::exists(fs::path(client_) / "update.release"));
}

TEST_F(SignedManifestTest, AnOlderReleaseAfterANewerOneIsRefused) {
  const std::string newer = SignedManifest("release='8'", "");
  const std::string older = SignedManifest("release='7'", kListing);
  Serve("/newer.xml", newer, trusted_.Sign(newer));
  Serve("/older.xml", older, trusted_.Sign(older));
  EXPECT_EQ(RunSigned({server_.Url("/newer.xml")}), Calls({"event 3", "event 5"}));
  sink_ = std::make_unique<RecordingSink>(client_);
  EXPECT_EQ(
      RunSigned({server_.Url("/older.xml")}),
      Calls({"event 3", "log 更新清单" + server_.Url("/older.xml") + " 被拒绝：它的版本号7 比之前接受的版本号8 旧"}));
  EXPECT_EQ(Record(), "8\n");
}

// The key source is damaged, so signatures are required but no key exists. The problem is logged
// before any address is tried, and the unsigned manifest is then refused.
TEST_F(SignedManifestTest, AnUnusableKeySourceIsLoggedFirstAndNothingUnsignedPasses) {
  server_.Script("/update.xml", Response::Ok(Manifest(kListing)));
  ManifestTask task;
  task.SetTrustedKeys(TrustedKeys::FromSources({"damaged"}, ""));
  ASSERT_TRUE(task.SetSink(sink_.get()));
  task.AddUrl(server_.Url("/update.xml"));
  task.Run();
  const auto calls = sink_->Calls();
  // Start event, key problem and refusal: a fourth line would mean that the manifest had got
  // through.
  ASSERT_EQ(calls.size(), 3u);
  // Just the beginning of the two log lines is compared, which leaves the wording of the detail
  // open.
  EXPECT_EQ(calls[1].rfind("log 受信任的密钥文件内置密钥文件1 已损坏", 0), 0u) << calls[1];
  EXPECT_EQ(calls[2].rfind("log 更新清单" + server_.Url("/update.xml") + " 被拒绝：", 0), 0u) << calls[2];
}

TEST_F(SignedManifestTest, WithoutTrustedKeysUnsignedManifestsAndTheirStampsAreIgnored) {
  WriteFile("update.release", "9\n");
  server_.Script("/update.xml", Response::Ok(SignedManifest("release='1' expires='2000-01-01T00:00:00Z'", kListing)));
  EXPECT_EQ(RunWith({server_.Url("/update.xml")}), Calls({"event 3", "event 5", "task a.dll"}));
  EXPECT_TRUE(server_.RequestsFor("/update.xml.minisig").empty());
  EXPECT_EQ(Record(), "9\n");
}

TEST_F(ManifestTaskTest, AnEntryWithAMalformedSha256IsNotFetched) {
  EXPECT_EQ(RunWithManifest("<file name='a.dll' must='YES' sha256='1234'/>"
                            "<file name='b.dll' must='YES' sha256='" +
                            std::string(64, 'A') + "'/>"),
            Calls({"event 3", "event 5", "log 文件a.dll 的sha256值无效，不下载！", "task b.dll"}));
  EXPECT_EQ(sink_->Task(0).order().sha256, std::string(64, 'A'));
}

}  // namespace

}  // namespace updater
