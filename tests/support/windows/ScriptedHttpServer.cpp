// The scripted server's sockets on Windows: Winsock, started once for the
// process, a listening socket on 127.0.0.1, WSAPoll, and in place of a pipe a
// UDP socket on 127.0.0.1 that Stop sends one datagram to: nobody reads it,
// so it stays readable for every wait from then on.
#include "tests/support/ScriptedHttpServer.h"

#include <winsock2.h>

#include <algorithm>
#include <climits>
#include <system_error>

namespace updater {

namespace {

constexpr std::size_t kMaxHead = 64 * 1024;
constexpr std::size_t kSendPiece = 64 * 1024;

std::system_error SocketError(const char* what) {
  return std::system_error(WSAGetLastError(), std::system_category(), what);
}

// The SOCKET the header's portable socket type holds (INVALID_SOCKET is -1).
SOCKET Handle(std::intptr_t socket) { return static_cast<SOCKET>(socket); }

// Winsock is started on first use and left running until the process ends.
void StartWinsock() {
  static const int started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (started != 0) throw std::system_error(started, std::system_category(), "WSAStartup");
}

sockaddr_in Loopback() {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  return address;
}

// A socket of `type` bound to 127.0.0.1 on a free port; INVALID_SOCKET on failure.
SOCKET BoundToLoopback(int type, int protocol, sockaddr_in* address) {
  SOCKET bound = socket(AF_INET, type, protocol);
  if (bound == INVALID_SOCKET) return INVALID_SOCKET;
  *address = Loopback();
  int length = sizeof *address;
  if (bind(bound, reinterpret_cast<sockaddr*>(address), sizeof *address) != 0 ||
      getsockname(bound, reinterpret_cast<sockaddr*>(address), &length) != 0) {
    closesocket(bound);
    return INVALID_SOCKET;
  }
  return bound;
}

// Waits for `events` on `connection` or for the wake socket; the index of the
// one that woke (1 when both did), -1 on failure or time-out.
int WaitFor(SOCKET connection, short events, SOCKET wake, int timeoutMilliseconds) {
  WSAPOLLFD waits[2] = {{connection, events, 0}, {wake, POLLRDNORM, 0}};
  int ready = WSAPoll(waits, 2, timeoutMilliseconds);
  if (ready <= 0) return -1;
  if (waits[1].revents != 0) return 1;
  return waits[0].revents != 0 ? 0 : -1;
}

}  // namespace

ScriptedHttpServer::ScriptedHttpServer() {
  StartWinsock();
  sockaddr_in wakeAddress;
  SOCKET wake = BoundToLoopback(SOCK_DGRAM, IPPROTO_UDP, &wakeAddress);
  if (wake == INVALID_SOCKET) throw SocketError("wake socket on 127.0.0.1");
  SOCKET waker = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (waker == INVALID_SOCKET || connect(waker, reinterpret_cast<sockaddr*>(&wakeAddress), sizeof wakeAddress) != 0) {
    std::system_error error = SocketError("wake socket");
    if (waker != INVALID_SOCKET) closesocket(waker);
    closesocket(wake);
    throw error;
  }
  wakeRead_ = static_cast<Socket>(wake);
  wakeWrite_ = static_cast<Socket>(waker);

  sockaddr_in address;
  SOCKET listener = BoundToLoopback(SOCK_STREAM, IPPROTO_TCP, &address);
  if (listener == INVALID_SOCKET || listen(listener, 64) != 0) {
    std::system_error error = SocketError("listen on 127.0.0.1");
    if (listener != INVALID_SOCKET) closesocket(listener);
    closesocket(wake);
    closesocket(waker);
    throw error;
  }
  listener_ = static_cast<Socket>(listener);
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
  Stop();
  closesocket(Handle(wakeRead_));
  closesocket(Handle(wakeWrite_));
}

void ScriptedHttpServer::Stop() {
  std::lock_guard<std::mutex> stopLock(stopMutex_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  changed_.notify_all();
  char byte = 1;
  send(Handle(wakeWrite_), &byte, 1, 0);
  if (acceptor_.joinable()) acceptor_.join();
  closesocket(Handle(listener_));
  listener_ = -1;
  // The acceptor has ended, so no connection thread is added any more.
  for (std::thread& connection : connections_) connection.join();
  connections_.clear();
}

void ScriptedHttpServer::AcceptLoop() {
  for (;;) {
    // Stopped (1), or the wait failed (-1): the listener is done.
    if (WaitFor(Handle(listener_), POLLRDNORM, Handle(wakeRead_), -1) != 0) return;
    SOCKET connection = accept(Handle(listener_), nullptr, nullptr);
    if (connection == INVALID_SOCKET) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.emplace_back([this, connection] { Serve(static_cast<Socket>(connection)); });
  }
}

bool ScriptedHttpServer::ReadHead(Socket connection, std::string* head) {
  char buffer[4096];
  while (head->find("\r\n\r\n") == std::string::npos) {
    if (head->size() > kMaxHead) return false;
    if (WaitFor(Handle(connection), POLLRDNORM, Handle(wakeRead_), -1) != 0) return false;
    int received = recv(Handle(connection), buffer, sizeof buffer, 0);
    if (received <= 0) return false;
    head->append(buffer, static_cast<std::size_t>(received));
  }
  head->resize(head->find("\r\n\r\n") + 2);  // keep the last header line's CR LF
  return true;
}

bool ScriptedHttpServer::SendAll(Socket connection, const char* data, std::size_t size) {
  while (size > 0) {
    if (WaitFor(Handle(connection), POLLWRNORM, Handle(wakeRead_), -1) != 0) return false;
    int sent = send(Handle(connection), data, static_cast<int>(std::min(size, kSendPiece)), 0);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

bool ScriptedHttpServer::Pause(std::chrono::milliseconds duration) {
  WSAPOLLFD wait = {Handle(wakeRead_), POLLRDNORM, 0};
  int milliseconds = static_cast<int>(std::min<long long>(duration.count(), INT_MAX));
  return WSAPoll(&wait, 1, milliseconds) == 0;
}

void ScriptedHttpServer::WaitUntilStopped() {
  WSAPOLLFD wait = {Handle(wakeRead_), POLLRDNORM, 0};
  while (WSAPoll(&wait, 1, -1) == 0) {
  }
}

void ScriptedHttpServer::WaitWhileOpen(Socket connection) {
  for (;;) {
    if (WaitFor(Handle(connection), POLLRDNORM, Handle(wakeRead_), -1) != 0) return;
    char sink[512];
    if (recv(Handle(connection), sink, sizeof sink, 0) <= 0) return;
  }
}

void ScriptedHttpServer::Close(Socket connection, Closing how) {
  if (how == Closing::Reset) {
    linger option{1, 0};
    setsockopt(Handle(connection), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&option), sizeof option);
  } else if (how == Closing::AfterShutdown) {
    shutdown(Handle(connection), SD_SEND);
  }
  closesocket(Handle(connection));
}

}  // namespace updater
