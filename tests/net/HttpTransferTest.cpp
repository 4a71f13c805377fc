/*
 * Runs whole transfers against a scripted HTTP server and checks both what the server was asked
 * and what the caller learns. A typical test scripts the answer for a path, performs the transfer,
 * then looks at RecordingHandler, which collects the delivered head and body and can ask to stop,
 * and at the HttpResult with its outcome, failure, status and reason. Some answers are closed,
 * reset, stalled or trickled on purpose, and short limits keep those tests quick. The script has
 * to be in place before the transfer starts.
 */
#include "net/HttpTransfer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "net/TransferService.h"
#include "tests/support/EnvironmentVariable.h"
#include "tests/support/ScriptedHttpServer.h"

namespace updater {

namespace {

using Response = ScriptedHttpServer::Response;
using Ending = ScriptedHttpServer::Ending;

// Keeps the values of the last head and the body joined from its pieces. Both callbacks return
// whether to go on, so keepAfterHead and stopAfterBytes turn the recorder into a handler that
// stops. The count of heads shows whether the head of a redirection was passed on as well.
class RecordingHandler final : public HttpBodyHandler {
 public:
  bool OnHead(const HttpHead& head) override {
    ++heads;
    status = head.status;
    length = head.contentLength;
    range = head.contentRange;
    return keepAfterHead;
  }
  bool OnBody(const char* data, std::size_t size) override {
    body.append(data, size);
    // The piece is added before the check, so the one that reaches the limit is still recorded:
    // with a limit of 4 and pieces of 2, the body is "0123" when the answer becomes false.
    return body.size() < stopAfterBytes;
  }

  int heads = 0;
  long status = 0;
  std::optional<std::uint64_t> length;
  std::optional<ContentRange> range;
  std::string body;
  bool keepAfterHead = true;
  std::size_t stopAfterBytes = SIZE_MAX;
};

class HttpTransferTest : public testing::Test {
 protected:
  // Makes a new transfer for each call, so no header lines carry over, and applies the fixture's
  // limits as they are at that moment; a test changes them before it calls.
  HttpResult Fetch(const std::string& path, RecordingHandler& handler) {
    HttpTransfer transfer(server.Url(path));
    transfer.SetLimits(limits);
    return transfer.Perform(handler);
  }

  ScriptedHttpServer server;
  // The connect limit, then the stall limit, in seconds. The slow window and floor keep their
  // defaults unless a test sets them.
  TransferLimits limits{2, 1};
};

TEST_F(HttpTransferTest, SendsTheLinesInOrderOnceEachWithAnHttp10RequestLine) {
  server.Script("/dir/a.dll", Response::Ok("body"));
  HttpTransfer transfer(server.Url("/dir/a.dll?v=2"));
  transfer.AddHeaderIfNew("Accept: */*;q=0.8");
  transfer.AddHeaderIfNew("Accept-Language: zh-cn");
  transfer.AddHeaderIfNew("Host: 127.0.0.1");
  transfer.AddHeaderIfNew("accept: text/plain");  // same name: not added
  transfer.AddHeaderIfNew("Connection: Keep-Alive");
  transfer.AddHeaderIfNew("RANGE: bytes=1048576-");
  RecordingHandler handler;
  HttpResult result = transfer.Perform(handler);

  EXPECT_EQ(result.outcome, HttpOutcome::Completed) << result.reason;
  ASSERT_EQ(server.Requests().size(), 1u);
  const ScriptedHttpServer::Request request = server.Requests()[0];
  EXPECT_EQ(request.requestLine, "GET /dir/a.dll?v=2 HTTP/1.0");
  // The Host line goes first although it was added third, and the caller's own text is used,
  // without the server's port. The other lines keep the order they were added in, the first
  // spelling of a name wins, and the two no-cache lines follow though this test never added them.
  EXPECT_EQ(request.headerLines,
            (std::vector<std::string>{"Host: 127.0.0.1", "Accept: */*;q=0.8", "Accept-Language: zh-cn",
                                      "Connection: Keep-Alive", "RANGE: bytes=1048576-", "Pragma: no-cache",
                                      "Cache-Control: no-cache"}));
}

TEST_F(HttpTransferTest, DeliversStatusLengthAndBodyOfAnyAnswer) {
  Response noLength = Response::Ok("unannounced");
  // With no length announced, only the end of the connection marks the end of the body, so the
  // transfer must still count as completed.
  noLength.sendContentLength = false;
  server.Script("/plain", Response::Ok("hello"));
  server.Script("/missing", Response::Status(404, "gone"));
  server.Script("/unannounced", noLength);

  struct Case {
    const char* path;
    long status;
    std::optional<std::uint64_t> length;
    const char* body;
  };
  // A 404 completes like any other answer: the outcome tells whether the answer arrived whole, the
  // status what the server said. A caller has to check both.
  for (const Case& expected : {Case{"/plain", 200, 5, "hello"}, Case{"/missing", 404, 4, "gone"},
                               Case{"/unannounced", 200, std::nullopt, "unannounced"}}) {
    RecordingHandler handler;
    HttpResult result = Fetch(expected.path, handler);
    EXPECT_EQ(result.outcome, HttpOutcome::Completed) << expected.path << " " << result.reason;
    EXPECT_EQ(result.status, expected.status);
    EXPECT_EQ(handler.heads, 1);
    EXPECT_EQ(handler.status, expected.status);
    EXPECT_EQ(handler.length, expected.length) << expected.path;
    EXPECT_EQ(handler.body, expected.body);
  }
}

TEST_F(HttpTransferTest, ABrokenBodyIsAFailureNeverACompletion) {
  struct Case {
    Ending ending;
    std::size_t after;
  };
  for (const Case& broken :
       {Case{Ending::Close, 4}, Case{Ending::Close, 0}, Case{Ending::Reset, 4}, Case{Ending::ResetBeforeHead, 0}}) {
    Response response = Response::Ok("0123456789");
    response.ending = broken.ending;
    response.endAfterBytes = broken.after;
    // Each row starts from an empty script, so only its own answer can be served.
    server.ClearScript("/f");
    server.Script("/f", response);
    RecordingHandler handler;
    HttpResult result = Fetch("/f", handler);
    EXPECT_EQ(result.outcome, HttpOutcome::Failed) << static_cast<int>(broken.ending);
    EXPECT_FALSE(result.reason.empty());
    // The bytes before the break have already been handed over, so after a failure the caller
    // holds a part of the body: "0123" when the answer breaks after 4.
    EXPECT_EQ(handler.body, std::string("0123456789").substr(0, broken.after));
  }
}

// One Location is a bare path, the other a full address. The server sees three requests but the
// handler one head, so nothing of a redirection gets into the body.
TEST_F(HttpTransferTest, FollowsRedirectionsAndReportsOnlyTheFinalAnswer) {
  server.Script("/old", Response::Redirect(301, "/moved"));
  server.Script("/moved", Response::Redirect(302, server.Url("/new")));
  server.Script("/new", Response::Ok("final"));
  RecordingHandler handler;
  HttpResult result = Fetch("/old", handler);
  EXPECT_EQ(result.outcome, HttpOutcome::Completed) << result.reason;
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(handler.heads, 1);
  EXPECT_EQ(handler.length, 5u);
  EXPECT_EQ(handler.body, "final");
  EXPECT_EQ(server.Requests().size(), 3u);
}

TEST_F(HttpTransferTest, ARangedAnswerCarriesItsOwnLength) {
  server.Script("/f", Response::Ok("0123456789"));
  HttpTransfer transfer(server.Url("/f"));
  transfer.AddHeaderIfNew("RANGE: bytes=6-");
  RecordingHandler handler;
  HttpResult result = transfer.Perform(handler);
  EXPECT_EQ(result.outcome, HttpOutcome::Completed);
  EXPECT_EQ(handler.status, 206);
  // The length is that of the part, 4 bytes for 6 to 9; the size of the whole file, 10, stands
  // only in the total of the range.
  EXPECT_EQ(handler.length, 4u);
  ASSERT_TRUE(handler.range.has_value());
  EXPECT_EQ(handler.range->first, 6u);
  EXPECT_EQ(handler.range->last, 9u);
  EXPECT_EQ(handler.range->total, 10u);
  EXPECT_EQ(handler.body, "6789");
}

// Transfers one after another on one service use the slot the first made;
// transfers at the same time each have their own.
TEST_F(HttpTransferTest, TransfersOfOneServiceReuseItsSlots) {
  // No CA file added: on Windows an added one is loaded for http addresses
  // too, since they may redirect to https ones.
  const char* const added = std::getenv("SSL_CERT_FILE");
  // A copy, since the pointer from getenv may go stale once the environment is changed; later the
  // pointer is only compared with null.
  const std::string addedFile = added != nullptr ? added : "";
  ClearEnvironmentValue("SSL_CERT_FILE");
  server.Script("/f", Response::Ok("body"));
  TransferService service;
  // Each transfer is over before the next begins, so the slot is free again and one is enough for
  // all three.
  for (int i = 0; i < 3; ++i) {
    HttpTransfer transfer(server.Url("/f"));
    transfer.SetService(&service);
    RecordingHandler handler;
    EXPECT_EQ(transfer.Perform(handler).outcome, HttpOutcome::Completed);
  }
  EXPECT_EQ(service.SlotCount(), 1u);

  Response slow = Response::Ok("slow body");
  // Nine bytes, one every 50 ms, keep each transfer busy for roughly 400 ms.
  slow.chunkBytes = 1;
  slow.chunkDelay = std::chrono::milliseconds(50);  // long enough for the three to overlap
  server.Script("/slow", slow);
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    // The threads share the service and the server; the transfer and its handler belong to one
    // thread each.
    threads.emplace_back([&] {
      HttpTransfer transfer(server.Url("/slow"));
      transfer.SetService(&service);
      RecordingHandler handler;
      EXPECT_EQ(transfer.Perform(handler).outcome, HttpOutcome::Completed);
      EXPECT_EQ(handler.body, "slow body");
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Three and not four: one of the threads takes the idle slot of the first part. The slots stay
  // counted after their transfers have ended.
  EXPECT_EQ(service.SlotCount(), 3u);
  // Plain HTTP needs no certificates: the bundle is never parsed.
  EXPECT_EQ(service.CaStoreLoads(), 0);
  // Puts the variable back for the tests that run later in this process; if it was not set before,
  // it stays cleared.
  if (added != nullptr) SetEnvironmentValue("SSL_CERT_FILE", addedFile.c_str());
}

TEST_F(HttpTransferTest, AStalledAnswerEndsAtTheStallLimit) {
  Response stalled = Response::Ok("0123456789");
  stalled.ending = Ending::Stall;
  // Three of the ten announced bytes go out, then nothing more comes, so the stall limit has to
  // end the transfer. Those three stay delivered.
  stalled.endAfterBytes = 3;
  server.Script("/f", stalled);
  RecordingHandler handler;
  HttpResult result = Fetch("/f", handler);  // stall limit: 1 s
  EXPECT_EQ(result.outcome, HttpOutcome::Failed);
  EXPECT_NE(result.reason.find("timed out"), std::string::npos) << result.reason;
  EXPECT_EQ(handler.body, "012");
}

TEST_F(HttpTransferTest, ATrickleBelowTheFloorEndsAfterAWindowAFastEnoughBodyDoesNot) {
  // Never silent for the stall limit, but 2 bytes every 100 ms is 20 bytes/s
  // against a floor of 200 over a window of 1 s.
  const struct {
    const char* name;
    std::size_t chunkBytes;
    bool tooSlow;
  } cases[] = {
      {"Trickle", 2, true},
      {"AboveTheFloor", 100, false},
  };
  for (const auto& c : cases) {
    // At 100 bytes every 100 ms the body takes about 1.5 s, longer than the window, so the fast
    // row really is measured against the floor. The trickle would need 75 s.
    Response response = Response::Ok(std::string(1500, 'x'));
    response.chunkBytes = c.chunkBytes;
    response.chunkDelay = std::chrono::milliseconds(100);
    server.Script("/f", response);
    // Far above the 100 ms between pieces, so a failure here cannot come from the stall limit.
    limits.stallSeconds = 5;
    limits.slowWindowSeconds = 1;
    limits.slowFloorBytesPerSecond = 200;
    RecordingHandler handler;
    const auto started = std::chrono::steady_clock::now();
    const HttpResult result = Fetch("/f", handler);
    EXPECT_EQ(result.failure == TransferFailure::TooSlow, c.tooSlow) << c.name;
    EXPECT_EQ(result.outcome, c.tooSlow ? HttpOutcome::Failed : HttpOutcome::Completed) << c.name;
    if (c.tooSlow) {
      // A search from the back that may start no later than 0 matches only at the beginning, so
      // this checks the start of the reason.
      EXPECT_EQ(result.reason.rfind("too slow", 0), 0u) << result.reason;
      // Below the stall limit of 5 s too, so the end must have come from the slow window.
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4)) << c.name;
      EXPECT_LT(handler.body.size(), 1500u) << c.name;
    }
    server.ClearScript("/f");
  }
}

TEST_F(HttpTransferTest, TheStopCheckAbortsAStalledTransferFromAnotherThread) {
  // One answer stalls in the body, the other before any head. With no data coming in, the stop
  // check has to be asked while the transfer waits, not just when bytes arrive.
  for (Ending ending : {Ending::Stall, Ending::StallBeforeHead}) {
    Response stalled = Response::Ok("0123456789");
    stalled.ending = ending;
    stalled.endAfterBytes = 3;
    server.ClearScript("/f");
    server.Script("/f", stalled);
    // The server's list of requests grows over both rounds, so each round waits for one more than
    // it found.
    const std::size_t requestsBefore = server.Requests().size();
    std::atomic<bool> abort{false};
    HttpTransfer transfer(server.Url("/f"));
    // Limits of 30 s leave the stop check as the one thing that can end the transfer soon.
    transfer.SetLimits(TransferLimits{30, 30});
    transfer.SetStopCheck([&] { return abort.load(); });
    std::thread aborter([&] {
      // Waits, for 5 s at most, until the request has reached the server, so that the stop hits a
      // transfer under way and not one still to begin.
      server.WaitForRequests(requestsBefore + 1, std::chrono::seconds(5));
      abort = true;
    });
    RecordingHandler handler;
    HttpResult result = transfer.Perform(handler);
    aborter.join();
    EXPECT_EQ(result.outcome, HttpOutcome::Stopped);
  }
}

TEST_F(HttpTransferTest, TheHandlerCanStopAfterTheHeadOrAnyChunk) {
  Response slow = Response::Ok("0123456789");
  slow.chunkBytes = 2;
  slow.chunkDelay = std::chrono::milliseconds(5);
  server.Script("/f", slow);

  RecordingHandler refusesHead;
  refusesHead.keepAfterHead = false;
  // A stop asked for by the handler is Stopped and not Failed, so a caller can tell its own
  // decision from a broken transfer. After a refused head no byte of the body is delivered.
  EXPECT_EQ(Fetch("/f", refusesHead).outcome, HttpOutcome::Stopped);
  EXPECT_EQ(refusesHead.body, "");

  RecordingHandler stopsEarly;
  stopsEarly.stopAfterBytes = 4;
  EXPECT_EQ(Fetch("/f", stopsEarly).outcome, HttpOutcome::Stopped);
  EXPECT_EQ(stopsEarly.body, "0123");
}

TEST_F(HttpTransferTest, ARefusedConnectionFailsWithAReason) {
  std::string address;
  {
    // The server lives only inside this block; afterwards its address names a port where nothing
    // listens any more.
    ScriptedHttpServer gone;
    address = gone.Url("/f");
  }
  HttpTransfer transfer(address);
  transfer.SetLimits(limits);
  RecordingHandler handler;
  HttpResult result = transfer.Perform(handler);
  EXPECT_EQ(result.outcome, HttpOutcome::Failed);
  EXPECT_FALSE(result.reason.empty());
  EXPECT_EQ(handler.heads, 0);
}

// Where a row's transfer goes: the scripted answer of "/f", the same server
// spoken to in TLS (it never answers a handshake), or a closed port.
enum class Target { Scripted, Tls, ClosedPort };

// The whole body has ten bytes whatever afterBytes says, so an ending after 4 leaves an answer
// shorter than it announced.
Response Ended(Ending ending, std::size_t afterBytes) {
  Response response = Response::Ok("0123456789");
  response.ending = ending;
  response.endAfterBytes = afterBytes;
  return response;
}

Response Trickle() {  // 20 bytes/s, never silent for a second
  Response response = Response::Ok(std::string(1500, 'x'));
  response.chunkBytes = 2;
  response.chunkDelay = std::chrono::milliseconds(100);
  return response;
}

// Every way a transfer ends, with what a caller learns of it: the kind of
// failure, the limit that fired and the status of the last answer. The
// limits of each row set the other limit far from the one that should fire,
// so a time-out put down to the wrong limit shows in timeoutSeconds.
TEST_F(HttpTransferTest, EachEndNamesItsKindTheLimitThatFiredAndTheLastStatus) {
  // The limits are given in the order connect, stall, slow window, slow floor. timeoutSeconds is 0
  // where no limit fired, status is 0 where no answer came, and an empty reasonBegins fits any
  // reason. In RedirectionLoop "/f" points to itself, so the last status is the 302 that was never
  // resolved.
  const struct {
    const char* name;
    Target target;
    Response response;
    TransferLimits limits;
    bool refuseHead;
    HttpOutcome outcome;
    TransferFailure failure;
    int timeoutSeconds;
    long status;
    const char* reasonBegins;
  } cases[] = {
      {"RefusedConnection",
       Target::ClosedPort,
       Response::Ok(""),
       {1, 3},
       false,
       HttpOutcome::Failed,
       TransferFailure::Connect,
       0,
       0,
       ""},
      {"UnansweredHandshake",
       Target::Tls,
       Ended(Ending::StallBeforeHead, 0),
       {1, 3},
       false,
       HttpOutcome::Failed,
       TransferFailure::ConnectTimedOut,
       1,
       0,
       "timed out"},
      {"SilentAfterTheRequest",
       Target::Scripted,
       Ended(Ending::StallBeforeHead, 0),
       {3, 1},
       false,
       HttpOutcome::Failed,
       TransferFailure::Stalled,
       1,
       0,
       "timed out"},
      {"SilentInTheBody",
       Target::Scripted,
       Ended(Ending::Stall, 3),
       {3, 1},
       false,
       HttpOutcome::Failed,
       TransferFailure::Stalled,
       1,
       200,
       "timed out"},
      {"TrickleBelowTheFloor",
       Target::Scripted,
       Trickle(),
       {3, 5, 1, 200},
       false,
       HttpOutcome::Failed,
       TransferFailure::TooSlow,
       1,
       200,
       "too slow"},
      {"ClosedBeforeTheLength",
       Target::Scripted,
       Ended(Ending::Close, 4),
       {1, 3},
       false,
       HttpOutcome::Failed,
       TransferFailure::ShortBody,
       0,
       200,
       "the body ended after 4 of 10 bytes"},
      {"ResetBeforeTheLength",
       Target::Scripted,
       Ended(Ending::Reset, 4),
       {1, 3},
       false,
       HttpOutcome::Failed,
       TransferFailure::ShortBody,
       0,
       200,
       ""},
      {"ResetBeforeTheHead",
       Target::Scripted,
       Ended(Ending::ResetBeforeHead, 0),
       {1, 3},
       false,
       HttpOutcome::Failed,
       TransferFailure::Network,
       0,
       0,
       ""},
      {"RedirectionLoop",
       Target::Scripted,
       Response::Redirect(302, "/f"),
       {1, 3},
       false,
       HttpOutcome::Failed,
       TransferFailure::TooManyRedirects,
       0,
       302,
       ""},
      {"ErrorStatus",
       Target::Scripted,
       Response::Status(404, "gone"),
       {1, 3},
       false,
       HttpOutcome::Completed,
       TransferFailure::None,
       0,
       404,
       ""},
      {"StoppedByTheHandler",
       Target::Scripted,
       Response::Ok("body"),
       {1, 3},
       true,
       HttpOutcome::Stopped,
       TransferFailure::None,
       0,
       200,
       ""},
  };
  // The fixture's own server is already listening while this one runs, so the port given up here
  // cannot be the one the other rows use.
  std::string closedAddress;
  {
    ScriptedHttpServer gone;
    closedAddress = gone.Url("/f");
  }
  for (const auto& c : cases) {
    server.ClearScript("/f");
    server.Script("/f", c.response);
    // For Tls the first four letters, "http", are cut off and "https" is put in front, so host,
    // port and path stay those of the plain server.
    const std::string address = c.target == Target::ClosedPort ? closedAddress
                                : c.target == Target::Tls      ? "https" + server.Url("/f").substr(4)
                                                               : server.Url("/f");
    HttpTransfer transfer(address);
    transfer.SetLimits(c.limits);
    RecordingHandler handler;
    handler.keepAfterHead = !c.refuseHead;
    const HttpResult result = transfer.Perform(handler);
    EXPECT_EQ(result.outcome, c.outcome) << c.name << ": " << result.reason;
    EXPECT_EQ(result.failure, c.failure) << c.name << ": " << result.reason;
    EXPECT_EQ(result.timeoutSeconds, c.timeoutSeconds) << c.name;
    EXPECT_EQ(result.status, c.status) << c.name;
    // A reason is there exactly when the transfer failed; a completed 404 and a stop by the
    // handler leave it empty.
    EXPECT_EQ(result.reason.empty(), c.outcome != HttpOutcome::Failed) << c.name << ": " << result.reason;
    EXPECT_EQ(result.reason.rfind(c.reasonBegins, 0), 0u) << c.name << ": " << result.reason;
  }
}

}  // namespace

}  // namespace updater
