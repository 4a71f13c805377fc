#include "engine/fetch/FetchRequest.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "os/ShownPath.h"
#include "tests/support/ScriptedHttpServer.h"

namespace updater {

namespace {

using Response = ScriptedHttpServer::Response;

const std::string kUrl = "http://127.0.0.1/a.dll";

HttpResult Failed(TransferFailure failure, std::string reason = {}, int timeoutSeconds = 0) {
  HttpResult result;
  result.outcome = HttpOutcome::Failed;
  result.failure = failure;
  result.reason = std::move(reason);
  result.timeoutSeconds = timeoutSeconds;
  return result;
}

HttpResult ProxyRefused(long status) {
  HttpResult result =
      Failed(TransferFailure::ProxyRefused, "CONNECT tunnel failed, response " + std::to_string(status));
  result.status = status;
  return result;
}

HttpResult Ended(HttpOutcome outcome, long status) {
  HttpResult result;
  result.outcome = outcome;
  result.failure = TransferFailure::None;
  result.status = status;
  return result;
}

// Every way a transfer ends in failure gives the line as it always read, and
// the cause after it unless the line names it already.
TEST(FetchFailureTextTest, EachTransferFailureHasItsLineAndItsCause) {
  struct Case {
    const char* name;
    HttpResult result;
    std::string line;
  };
  const std::string failed = "下载文件" + kUrl + " 失败！";
  const std::vector<Case> cases = {
      {"stall", Failed(TransferFailure::Stalled, "timed out", 30), failed + "原因：30 秒内没有收到任何数据。"},
      {"connect time-out", Failed(TransferFailure::ConnectTimedOut, "timed out", 20),
       failed + "原因：20 秒内未能建立连接。"},
      {"no connection", Failed(TransferFailure::Connect, "Couldn't connect to server"),
       failed + "原因：无法连接服务器（Couldn't connect to server）。"},
      {"redirect loop", Failed(TransferFailure::TooManyRedirects, "Number of redirects hit maximum amount"),
       failed + "原因：重定向次数过多。"},
      {"short body", Failed(TransferFailure::ShortBody, "the body ended after 5 of 9 bytes"),
       failed + "原因：网络错误（the body ended after 5 of 9 bytes）。"},
      {"network", Failed(TransferFailure::Network, "Recv failure"), failed + "原因：网络错误（Recv failure）。"},
      {"no handle", Failed(TransferFailure::Local, "out of memory"), failed + "原因：网络错误（out of memory）。"},
      {"error status", Ended(HttpOutcome::Completed, 503), failed + "原因：服务器返回 HTTP 503。"},
      // A 407 is only ever a proxy's: with or without a login sent.
      {"proxy login", Ended(HttpOutcome::Completed, 407), failed + "原因：代理服务器要求登录（HTTP 407）。"},
      {"tunnel login", ProxyRefused(407), failed + "原因：代理服务器要求登录（HTTP 407）。"},
      {"tunnel refused", ProxyRefused(503), failed + "原因：代理服务器返回 HTTP 503。"},
      {"stopped by the receiver", Ended(HttpOutcome::Stopped, 200), failed},
      {"too slow", Failed(TransferFailure::TooSlow, "too slow: less than 1000 bytes/s over 60 s", 60),
       failed + "传输速度过慢 (too slow: less than 1000 bytes/s over 60 s)"},
      {"certificate", Failed(TransferFailure::CertificateRefused, "unable to get local issuer certificate"),
       failed + "服务器证书被拒绝：unable to get local issuer certificate"},
      {"downgrade", Failed(TransferFailure::DowngradeRefused, "redirected to http://127.0.0.1/a.dll"),
       failed + "https地址不能重定向到非https地址 (redirected to http://127.0.0.1/a.dll)"},
  };
  for (const Case& c : cases) EXPECT_EQ(FetchFailureText(kUrl, c.result).In(kDefaultLanguage), c.line) << c.name;
}

TEST(FetchFailureTextTest, AStatusTheFetchDoesNotTakeIsNamedInTheLine) {
  EXPECT_EQ(FetchFailureText(kUrl, 404L).In(kDefaultLanguage), "下载文件" + kUrl + " 失败，返回状态404 ！");
  EXPECT_EQ(FetchFailureText(kUrl, 206L).In(kDefaultLanguage), "下载文件" + kUrl + " 失败，返回状态206 ！");
  EXPECT_EQ(FetchFailureText(kUrl, 407L).In(kDefaultLanguage),
            "下载文件" + kUrl + " 失败，返回状态407 ！原因：代理服务器要求登录（HTTP 407）。");
}

// An address's password never reaches a line, whatever the line; its user
// does, so the player sees which login was used.
TEST(FetchFailureTextTest, AnAddressIsShownWithoutItsPassword) {
  const std::string url = "http://player:s3cret@127.0.0.1:8080/a.dll";
  const std::string shown = "http://player:***@127.0.0.1:8080/a.dll";
  const std::vector<Message> lines = {
      FetchFailureText(url, Failed(TransferFailure::Stalled, "timed out", 30)),
      FetchFailureText(url, Failed(TransferFailure::CertificateRefused, "unknown CA")),
      FetchFailureText(url, Failed(TransferFailure::DowngradeRefused, "redirected")),
      FetchFailureText(url, Failed(TransferFailure::TooSlow, "too slow")),
      FetchFailureText(url, 404L),
      FetchFailureText(url, SystemError::FromErrno(FileOperation::Write, "/game/a.dll.dcw", ENOSPC)),
  };
  for (const Message& line : lines) {
    for (Language language : {kDefaultLanguage, Language::English}) {
      const std::string text = line.In(language);
      EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
      EXPECT_NE(text.find(shown), std::string::npos) << text;
    }
  }
}

// A local error names the file and the system's words, never the server.
TEST(FetchFailureTextTest, ALocalErrorNamesTheFileAndTheSystemsWords) {
  const SystemError full = SystemError::FromErrno(FileOperation::Write, "/game/a.dll.dcw", ENOSPC);
  EXPECT_EQ(FetchFailureText(kUrl, full).In(kDefaultLanguage), "下载文件" + kUrl + " 失败！原因：本地文件" +
                                                                   ShownPath("/game/a.dll.dcw") + " 写入失败（" +
                                                                   std::strerror(ENOSPC) + "）。");
  const SystemError renamed = SystemError::FromErrno(FileOperation::Rename, "/game/a.dll.dcw", EACCES);
  EXPECT_EQ(FetchFailureText(kUrl, renamed).In(kDefaultLanguage), "下载文件" + kUrl + " 失败！原因：本地文件" +
                                                                      ShownPath("/game/a.dll.dcw") + " 重命名失败（" +
                                                                      std::strerror(EACCES) + "）。");
  // No system error known (a copy that ended early): the line alone.
  const SystemError none = SystemError::FromErrno(FileOperation::Write, "/game/a.dll.dcw", 0);
  EXPECT_EQ(FetchFailureText(kUrl, none).In(kDefaultLanguage), "下载文件" + kUrl + " 失败！");
}

// The lines of each kind of request, in the order they go out.
TEST(FetchRequestTest, EachKindSendsItsLinesInOrder) {
  const std::string userAgent =
      "User-Agent: Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1; Trident/4.0; SLCC2; .NET CLR 2.0.50727; "
      ".NET CLR 3.5.30729; .NET CLR 3.0.30729; .NET4.0C; .NET4.0E)";
  const std::string url = "http://example.test:8080/a.dll";
  struct Case {
    RequestLines lines;
    std::vector<std::string> expected;
  };
  for (const Case& c :
       {Case{RequestLines::Manifest,
             {"Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8", "Accept-Language: zh-cn",
              "Host: example.test", "Connection: Keep-Alive", userAgent, "RANGE: bytes=5-"}},
        Case{RequestLines::File,
             {"Accept: text/html,application/xhtml+xml,application/x-zip-compressed,application/xml;q=0.9,*/*;q=0.8",
              "Accept-Language: zh-cn", "Host: example.test", "Connection: Keep-Alive", userAgent, "RANGE: bytes=5-"}},
        Case{RequestLines::Plain, {"Connection: Keep-Alive", "RANGE: bytes=5-"}}}) {
    FetchRequest request(url, c.lines, FetchRoute{}, [] { return false; });
    request.AddLine("RANGE: bytes=5-");
    EXPECT_EQ(request.HeaderLines(), c.expected);
  }
}

// The capped body takes a 200 up to its cap, whether the length is announced
// or not, and stops anything longer or of another status.
TEST(CappedBodyTest, TakesUpToItsCapAndStopsTheRest) {
  ScriptedHttpServer server;
  Response unannounced = Response::Ok(std::string(11, 'u'));
  unannounced.sendContentLength = false;
  server.Script("/fits", Response::Ok(std::string(10, 'f')));
  server.Script("/announced", Response::Ok(std::string(11, 'a')));
  server.Script("/unannounced", unannounced);
  server.Script("/missing", Response::Status(404, "gone"));
  struct Case {
    const char* path;
    HttpOutcome outcome;
    long status;
    bool tooLong;
    std::string body;
  };
  for (const Case& c : {Case{"/fits", HttpOutcome::Completed, 200, false, std::string(10, 'f')},
                        Case{"/announced", HttpOutcome::Stopped, 200, true, ""},
                        Case{"/unannounced", HttpOutcome::Stopped, 200, true, ""},
                        Case{"/missing", HttpOutcome::Stopped, 404, false, ""}}) {
    FetchRequest request(server.Url(c.path), RequestLines::Plain, FetchRoute{TransferLimits{2, 2}},
                         [] { return false; });
    CappedBody body(10);
    const HttpResult result = request.Perform(body);
    EXPECT_EQ(result.outcome, c.outcome) << c.path;
    EXPECT_EQ(body.status(), c.status) << c.path;
    EXPECT_EQ(body.tooLong(), c.tooLong) << c.path;
    if (c.outcome == HttpOutcome::Completed) {
      EXPECT_EQ(body.TakeBytes(), c.body) << c.path;
    }
  }
  // A stop asked for ends the transfer at the first piece.
  FetchRequest request(server.Url("/fits"), RequestLines::Plain, FetchRoute{TransferLimits{2, 2}},
                       [] { return false; });
  CappedBody stopped(10, [] { return true; });
  EXPECT_EQ(request.Perform(stopped).outcome, HttpOutcome::Stopped);
  EXPECT_EQ(stopped.size(), 0u);
}

// A 503 whose Retry-After asks for a short wait is asked again after it, a
// bounded number of times; any other 503 reaches the handler at once.
TEST(FetchRequestTest, ABusyServerIsAskedAgainAfterTheWaitItNames) {
  const auto inSeconds = [](int seconds) {
    const std::time_t when = std::time(nullptr) + seconds;
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&when));
    return std::string(text);
  };
  const auto busy = [](const std::string& retryAfter) {
    Response answer = Response::Status(503, "busy");
    if (!retryAfter.empty()) answer.headers = {"Retry-After: " + retryAfter};
    return answer;
  };
  Response ok = Response::Ok("body");
  ok.range = ScriptedHttpServer::RangeMode::Ignore;
  const struct {
    const char* name;
    std::vector<Response> answers;  // in turn; the last one repeats
    long status;                    // what the handler sees
    std::size_t requests;
    int leastSeconds;  // the waits honoured
  } cases[] = {
      {"Seconds", {busy("1"), ok}, 200, 2, 1},
      // A date has whole seconds and is made before the request: 4 s ahead
      // leaves at least 1 s of wait even when the request comes late.
      {"HttpDate", {busy(inSeconds(4)), ok}, 200, 2, 1},
      {"DateGoneBy", {busy("Thu, 01 Jan 2015 00:00:00 GMT"), ok}, 200, 2, 0},
      {"NoRetryAfter", {busy(""), ok}, 503, 1, 0},
      {"LongerThanTheMost", {busy("31"), ok}, 503, 1, 0},
      {"NotAWait", {busy("soon"), ok}, 503, 1, 0},
      {"RetriesBounded", {busy("0")}, 503, 1 + FetchRequest::kMaxRetries, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttpServer server;
    for (const Response& answer : c.answers) server.Script("/a.dll", answer);
    FetchRequest request(server.Url("/a.dll"), RequestLines::File, FetchRoute{TransferLimits{2, 5}},
                         [] { return false; });
    request.AddLine("RANGE: bytes=5-");
    CappedBody body(100);
    const auto started = std::chrono::steady_clock::now();
    const HttpResult result = request.Perform(body);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(c.leastSeconds));
    EXPECT_EQ(body.status(), c.status);
    if (c.status == 200) {
      EXPECT_EQ(result.outcome, HttpOutcome::Completed);
      EXPECT_EQ(body.TakeBytes(), "body");
    }
    const std::vector<ScriptedHttpServer::Request> requests = server.Requests();
    ASSERT_EQ(requests.size(), c.requests);
    // Asked again as it was asked first.
    for (const auto& asked : requests) EXPECT_EQ(asked.headerLines, requests.front().headerLines);
    EXPECT_EQ(requests.back().Header("RANGE"), "bytes=5-");
  }
}

// The wait answers the stop check: a cancel ends it at once, as Stopped.
TEST(FetchRequestTest, AStopEndsTheWaitForABusyServer) {
  ScriptedHttpServer server;
  Response answer = Response::Status(503, "busy");
  answer.headers = {"Retry-After: 30"};
  server.Script("/a.dll", answer);
  // The stop comes 300 ms after the server has answered, however long the
  // request took to arrive (a slow start under wine).
  std::optional<std::chrono::steady_clock::time_point> answered;
  const auto stop = [&] {
    const auto now = std::chrono::steady_clock::now();
    if (!answered && !server.Requests().empty()) answered = now;
    return answered && now - *answered > std::chrono::milliseconds(300);
  };
  FetchRequest request(server.Url("/a.dll"), RequestLines::File, FetchRoute{TransferLimits{2, 5}}, stop);
  CappedBody body(100);
  EXPECT_EQ(request.Perform(body).outcome, HttpOutcome::Stopped);
  ASSERT_TRUE(answered);
  EXPECT_LT(std::chrono::steady_clock::now() - *answered, std::chrono::seconds(3));
  EXPECT_EQ(server.Requests().size(), 1u);
}

}  // namespace

}  // namespace updater
