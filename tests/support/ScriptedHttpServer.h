// An HTTP server for tests, on 127.0.0.1 with an ephemeral port, whose answers
// a test scripts per path: status, header lines, body, honoured or ignored
// ranges, bodies cut short, stalls, resets, redirects and slow delivery.
//
//   ScriptedHttpServer server;
//   server.Script("/a.dll", ScriptedHttpServer::Response::Ok("content"));
//   ... fetch server.Url("/a.dll") ...
//   server.Requests()[0].Header("Range")
//
// Threads: the server accepts on a thread of its own and answers each
// connection on a thread of its own, so a stalled answer does not hold up
// others. Script, Requests, WaitForRequests and Stop may be called from any
// thread. Every connection gets one answer and is then closed ("Connection:
// close"), which HTTP/1.0 and HTTP/1.1 clients both accept.
//
// Lifetime: the constructor listens (it throws std::system_error when it
// cannot); Stop, or the destructor, closes the listening socket, wakes every
// stalled or delayed answer, closes their connections and joins all threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace updater {

class ScriptedHttpServer {
 public:
  // What happens to a Range header on an answer whose status is 200.
  enum class RangeMode {
    Honour,  // "bytes=N-" or "bytes=N-M": 206 with Content-Range; N past the end: 416
    Ignore,  // the whole body with 200
    Refuse,  // 416 with "Content-Range: bytes */<length>" and no body
  };

  // How the answer ends.
  enum class Ending {
    Complete,         // the whole body, then the connection is closed
    Close,            // head, then `endAfterBytes` body bytes, then a normal close
    Reset,            // head, then `endAfterBytes` body bytes, then a reset (RST)
    Stall,            // head, then `endAfterBytes` body bytes, then silence until Stop
    ResetBeforeHead,  // the request is read, then a reset; nothing is answered
    StallBeforeHead,  // the request is read, then silence until Stop
  };

  struct Response {
    int status = 200;
    std::string reason;                // empty: the usual phrase for `status`
    std::vector<std::string> headers;  // extra lines "Name: value", sent as given
    std::string body;
    bool sendContentLength = true;  // "Content-Length:" of the (ranged) body
    RangeMode range = RangeMode::Honour;
    Ending ending = Ending::Complete;
    std::size_t endAfterBytes = 0;  // for Close, Reset and Stall
    // Slow delivery: the body goes out in pieces of `chunkBytes`, each after a
    // pause of `chunkDelay` (0 bytes: all at once).
    std::size_t chunkBytes = 0;
    std::chrono::milliseconds chunkDelay{0};

    static Response Ok(std::string body);
    static Response Status(int status, std::string body = {});
    // 301 or 302 to `location` (a path on this server or a whole address).
    static Response Redirect(int status, std::string location);
  };

  // One request as it arrived.
  struct Request {
    std::string requestLine;               // "GET /a.dll HTTP/1.0", without CR LF
    std::vector<std::string> headerLines;  // in order, exactly as received, without CR LF
    std::string target;                    // "/a.dll?x=1"
    std::string path;                      // "/a.dll"

    // The value (leading blanks dropped) of the first header with this name,
    // compared without regard to case; empty when there is none.
    std::string Header(const std::string& name) const;
    bool HasHeader(const std::string& name) const;
  };

  ScriptedHttpServer();
  ~ScriptedHttpServer();
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  std::uint16_t Port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string Url(const std::string& path) const;

  // Appends an answer for requests whose path (or whole target) is `path`.
  // Each request takes the next scripted answer; the last one is repeated for
  // every later request. A path with no script is answered 404.
  void Script(const std::string& path, Response response);
  // Forgets the script of `path`.
  void ClearScript(const std::string& path);

  // Every request so far, in the order the heads were complete.
  std::vector<Request> Requests() const;
  // The requests for one path.
  std::vector<Request> RequestsFor(const std::string& path) const;
  // Waits until at least `count` requests have arrived; false on time-out.
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

  // Stops listening, wakes and closes every open answer, joins the threads.
  // Idempotent; the destructor calls it.
  void Stop();

 private:
  // A socket of either system: a descriptor, or a Winsock SOCKET; -1 is none.
  using Socket = std::intptr_t;
  enum class Closing { Plain, AfterShutdown, Reset };

  // The answer to one connection (portable: tests/support/ScriptedHttpServer.cpp).
  void Serve(Socket connection);
  Response NextResponse(const Request& request);

  // The system's sockets (tests/support/<system>/ScriptedHttpServer.cpp).
  void AcceptLoop();
  bool ReadHead(Socket connection, std::string* head);  // false when stopped or closed
  bool SendAll(Socket connection, const char* data, std::size_t size);
  bool Pause(std::chrono::milliseconds duration);  // false when stopped meanwhile
  void WaitUntilStopped();
  void WaitWhileOpen(Socket connection);  // until Stop, or the client closes
  static void Close(Socket connection, Closing how);

  Socket listener_ = -1;
  Socket wakeRead_ = -1;  // readable once Stop has begun
  Socket wakeWrite_ = -1;
  std::uint16_t port_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::map<std::string, std::vector<Response>> scripts_;
  std::vector<Request> requests_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
  std::mutex stopMutex_;  // serialises Stop
};

}  // namespace updater
