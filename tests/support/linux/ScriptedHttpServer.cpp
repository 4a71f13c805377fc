// The scripted server's sockets on Linux: a listening socket on 127.0.0.1,
// poll(2), and a pipe that becomes readable when Stop begins.
#include "tests/support/ScriptedHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace updater {

namespace {

// ReadHead compares this before each read, so a head can pass it by up to one 4096-byte buffer.
constexpr std::size_t kMaxHead = 64 * 1024;
constexpr std::size_t kSendPiece = 64 * 1024;

std::system_error SystemError(const char* what) { return std::system_error(errno, std::generic_category(), what); }

// The descriptor the header's portable socket type holds.
int Fd(std::intptr_t socket) { return static_cast<int>(socket); }

}  // namespace

ScriptedHttpServer::ScriptedHttpServer() {
  int wake[2];
  if (pipe2(wake, O_CLOEXEC) != 0) throw SystemError("pipe2");
  wakeRead_ = wake[0];
  wakeWrite_ = wake[1];

  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) {
    close(wake[0]);
    close(wake[1]);
    throw SystemError("socket");
  }
  listener_ = listener;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname below writes the chosen one back into
  // address.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 64) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // Built before the close calls, which may overwrite errno.
    std::system_error error = SystemError("listen on 127.0.0.1");
    close(listener);
    close(wake[0]);
    close(wake[1]);
    throw error;
  }
  port_ = ntohs(address.sin_port);
  // Started last, because AcceptLoop uses listener_ and wakeRead_ at once.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
  Stop();
  // The pipe outlives Stop, since the threads that Stop joins poll its reading end until they
  // finish.
  close(Fd(wakeRead_));
  close(Fd(wakeWrite_));
}

void ScriptedHttpServer::Stop() {
  // Held to the end, so a second caller returns only when the first has joined every thread.
  std::lock_guard<std::mutex> stopLock(stopMutex_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  changed_.notify_all();
  char byte = 1;
  // The byte is never read, so the pipe stays readable: one write wakes every present and later
  // poll on wakeRead_.
  while (write(Fd(wakeWrite_), &byte, 1) < 0 && errno == EINTR) {
  }
  // Joined before the listener is closed, as AcceptLoop still polls it. mutex_ must be free here,
  // because the acceptor may need it to store a last connection.
  if (acceptor_.joinable()) acceptor_.join();
  close(Fd(listener_));
  listener_ = -1;
  // The acceptor has ended, so no connection thread is added any more.
  for (std::thread& connection : connections_) connection.join();
  connections_.clear();
}

void ScriptedHttpServer::AcceptLoop() {
  for (;;) {
    pollfd waits[2] = {{Fd(listener_), POLLIN, 0}, {Fd(wakeRead_), POLLIN, 0}};
    if (poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looked at first, so a stop wins over a client still waiting to be accepted.
    if (waits[1].revents != 0) return;
    if (waits[0].revents == 0) continue;
    int connection = accept4(Fd(listener_), nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.emplace_back([this, connection] { Serve(connection); });
  }
}

bool ScriptedHttpServer::ReadHead(Socket connection, std::string* head) {
  char buffer[4096];
  // The whole text is searched each time, so a blank line split between two reads is still found.
  while (head->find("\r\n\r\n") == std::string::npos) {
    if (head->size() > kMaxHead) return false;
    pollfd waits[2] = {{Fd(connection), POLLIN, 0}, {Fd(wakeRead_), POLLIN, 0}};
    if (poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (waits[1].revents != 0) return false;
    ssize_t received = recv(Fd(connection), buffer, sizeof buffer, 0);
    if (received < 0 && errno == EINTR) continue;
    // Zero means the client closed before its head was complete.
    if (received <= 0) return false;
    head->append(buffer, static_cast<std::size_t>(received));
  }
  // Bytes after the head are dropped too: in "GET / HTTP/1.0\r\n\r\nxyz" the match is at 14, so 16
  // characters stay.
  head->resize(head->find("\r\n\r\n") + 2);  // keep the last header line's CR LF
  return true;
}

bool ScriptedHttpServer::SendAll(Socket connection, const char* data, std::size_t size) {
  while (size > 0) {
    pollfd waits[2] = {{Fd(connection), POLLOUT, 0}, {Fd(wakeRead_), POLLIN, 0}};
    if (poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (waits[1].revents != 0) return false;
    // MSG_NOSIGNAL makes a vanished client an error here instead of a SIGPIPE, which would end the
    // test process. send may take fewer bytes than offered, so the loop advances by its result;
    // 150000 bytes need at least three rounds (65536, 65536, 18928).
    ssize_t sent = send(Fd(connection), data, std::min(size, kSendPiece), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

bool ScriptedHttpServer::Pause(std::chrono::milliseconds duration) {
  pollfd wait = {Fd(wakeRead_), POLLIN, 0};
  // poll gives 0 only when the time has run out; a readable wake pipe gives 1, hence false.
  return poll(&wait, 1, static_cast<int>(duration.count())) == 0;
}

void ScriptedHttpServer::WaitUntilStopped() {
  pollfd wait = {Fd(wakeRead_), POLLIN, 0};
  while (poll(&wait, 1, -1) < 0 && errno == EINTR) {
  }
}

void ScriptedHttpServer::WaitWhileOpen(Socket connection) {
  for (;;) {
    pollfd waits[2] = {{Fd(connection), POLLIN, 0}, {Fd(wakeRead_), POLLIN, 0}};
    if (poll(waits, 2, -1) < 0 && errno == EINTR) continue;
    if (waits[1].revents != 0) return;
    char sink[512];
    // Input is read and thrown away, because unread bytes would keep poll returning at once and
    // hide the client's close, which shows as 0.
    if (recv(Fd(connection), sink, sizeof sink, 0) <= 0) return;
  }
}

void ScriptedHttpServer::Close(Socket connection, Closing how) {
  if (how == Closing::Reset) {
    // Lingering switched on with a time of 0 makes close discard unsent data and send RST instead
    // of FIN.
    linger option{1, 0};
    setsockopt(Fd(connection), SOL_SOCKET, SO_LINGER, &option, sizeof option);
  } else if (how == Closing::AfterShutdown) {
    // Sends FIN after the data already queued, before the descriptor is given up.
    shutdown(Fd(connection), SHUT_WR);
  }
  close(Fd(connection));
}

}  // namespace updater
