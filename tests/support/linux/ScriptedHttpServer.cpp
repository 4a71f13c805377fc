#include "tests/support/ScriptedHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <strings.h>
#include <system_error>
#include <utility>

namespace updater {

namespace {

constexpr std::size_t kMaxHead = 64 * 1024;
constexpr std::size_t kSendPiece = 64 * 1024;

std::system_error SystemError(const char* what) {
  return std::system_error(errno, std::generic_category(), what);
}

std::string ReasonFor(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

bool SameName(const std::string& line, const std::string& name) {
  return line.size() > name.size() && line[name.size()] == ':' &&
         strncasecmp(line.data(), name.data(), name.size()) == 0;
}

// "bytes=N-" or "bytes=N-M"; false for anything else.
bool ParseRange(const std::string& value, std::uint64_t* first, std::uint64_t* last,
                bool* hasLast) {
  const std::string prefix = "bytes=";
  if (value.size() <= prefix.size() || strncasecmp(value.data(), prefix.data(), prefix.size()) != 0)
    return false;
  std::string rest = value.substr(prefix.size());
  std::size_t dash = rest.find('-');
  if (dash == std::string::npos || dash == 0) return false;
  try {
    *first = std::stoull(rest.substr(0, dash));
    *hasLast = dash + 1 < rest.size();
    *last = *hasLast ? std::stoull(rest.substr(dash + 1)) : 0;
  } catch (const std::exception&) {
    return false;
  }
  return !*hasLast || *last >= *first;
}

void ResetAndClose(int connection) {
  linger option{1, 0};
  setsockopt(connection, SOL_SOCKET, SO_LINGER, &option, sizeof option);
  close(connection);
}

}  // namespace

ScriptedHttpServer::Response ScriptedHttpServer::Response::Ok(std::string body) {
  Response response;
  response.body = std::move(body);
  return response;
}

ScriptedHttpServer::Response ScriptedHttpServer::Response::Status(int status, std::string body) {
  Response response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

ScriptedHttpServer::Response ScriptedHttpServer::Response::Redirect(int status,
                                                                    std::string location) {
  Response response;
  response.status = status;
  response.headers.push_back("Location: " + location);
  return response;
}

std::string ScriptedHttpServer::Request::Header(const std::string& name) const {
  for (const std::string& line : headerLines) {
    if (SameName(line, name)) {
      std::size_t start = line.find_first_not_of(" \t", name.size() + 1);
      return start == std::string::npos ? std::string() : line.substr(start);
    }
  }
  return {};
}

bool ScriptedHttpServer::Request::HasHeader(const std::string& name) const {
  return std::any_of(headerLines.begin(), headerLines.end(),
                     [&](const std::string& line) { return SameName(line, name); });
}

ScriptedHttpServer::ScriptedHttpServer() {
  int wake[2];
  if (pipe2(wake, O_CLOEXEC) != 0) throw SystemError("pipe2");
  wakeRead_ = wake[0];
  wakeWrite_ = wake[1];

  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) {
    close(wakeRead_);
    close(wakeWrite_);
    throw SystemError("socket");
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 64) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::system_error error = SystemError("listen on 127.0.0.1");
    close(listener_);
    close(wakeRead_);
    close(wakeWrite_);
    throw error;
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
  Stop();
  close(wakeRead_);
  close(wakeWrite_);
}

std::string ScriptedHttpServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void ScriptedHttpServer::Script(const std::string& path, Response response) {
  std::lock_guard<std::mutex> lock(mutex_);
  scripts_[path].push_back(std::move(response));
}

void ScriptedHttpServer::ClearScript(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  scripts_.erase(path);
}

std::vector<ScriptedHttpServer::Request> ScriptedHttpServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<ScriptedHttpServer::Request> ScriptedHttpServer::RequestsFor(
    const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Request> matching;
  for (const Request& request : requests_) {
    if (request.path == path || request.target == path) matching.push_back(request);
  }
  return matching;
}

bool ScriptedHttpServer::WaitForRequests(std::size_t count,
                                         std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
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
  while (write(wakeWrite_, &byte, 1) < 0 && errno == EINTR) {
  }
  if (acceptor_.joinable()) acceptor_.join();
  close(listener_);
  listener_ = -1;
  // The acceptor has ended, so no connection thread is added any more.
  for (std::thread& connection : connections_) connection.join();
  connections_.clear();
}

void ScriptedHttpServer::AcceptLoop() {
  for (;;) {
    pollfd waits[2] = {{listener_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    if (poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (waits[1].revents != 0) return;
    if (waits[0].revents == 0) continue;
    int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.emplace_back([this, connection] { Serve(connection); });
  }
}

bool ScriptedHttpServer::ReadHead(int connection, std::string* head) {
  char buffer[4096];
  while (head->find("\r\n\r\n") == std::string::npos) {
    if (head->size() > kMaxHead) return false;
    pollfd waits[2] = {{connection, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    if (poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (waits[1].revents != 0) return false;
    ssize_t received = recv(connection, buffer, sizeof buffer, 0);
    if (received < 0 && errno == EINTR) continue;
    if (received <= 0) return false;
    head->append(buffer, static_cast<std::size_t>(received));
  }
  head->resize(head->find("\r\n\r\n") + 2);  // keep the last header line's CR LF
  return true;
}

bool ScriptedHttpServer::SendAll(int connection, const char* data, std::size_t size) {
  while (size > 0) {
    pollfd waits[2] = {{connection, POLLOUT, 0}, {wakeRead_, POLLIN, 0}};
    if (poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (waits[1].revents != 0) return false;
    ssize_t sent = send(connection, data, std::min(size, kSendPiece), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

bool ScriptedHttpServer::Pause(std::chrono::milliseconds duration) {
  pollfd wait = {wakeRead_, POLLIN, 0};
  return poll(&wait, 1, static_cast<int>(duration.count())) == 0;
}

void ScriptedHttpServer::WaitUntilStopped() {
  pollfd wait = {wakeRead_, POLLIN, 0};
  while (poll(&wait, 1, -1) < 0 && errno == EINTR) {
  }
}

ScriptedHttpServer::Response ScriptedHttpServer::NextResponse(const Request& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto script = scripts_.find(request.target);
  if (script == scripts_.end()) script = scripts_.find(request.path);
  if (script == scripts_.end() || script->second.empty()) return Response::Status(404, "not found");
  Response response = script->second.front();
  if (script->second.size() > 1) script->second.erase(script->second.begin());
  return response;
}

void ScriptedHttpServer::Serve(int connection) {
  std::string head;
  if (!ReadHead(connection, &head)) {
    close(connection);
    return;
  }

  Request request;
  std::size_t start = 0;
  for (std::size_t end = head.find("\r\n"); end != std::string::npos;
       start = end + 2, end = head.find("\r\n", start)) {
    std::string line = head.substr(start, end - start);
    if (request.requestLine.empty()) {
      request.requestLine = line;
    } else {
      request.headerLines.push_back(line);
    }
  }
  std::size_t firstSpace = request.requestLine.find(' ');
  std::size_t secondSpace = request.requestLine.find(' ', firstSpace + 1);
  if (firstSpace != std::string::npos) {
    request.target = request.requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
  }
  request.path = request.target.substr(0, request.target.find('?'));

  Response response = NextResponse(request);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
  }
  changed_.notify_all();

  if (response.ending == Ending::ResetBeforeHead) {
    ResetAndClose(connection);
    return;
  }
  if (response.ending == Ending::StallBeforeHead) {
    WaitUntilStopped();
    close(connection);
    return;
  }

  std::string body = std::move(response.body);
  std::vector<std::string> headers = std::move(response.headers);
  int status = response.status;
  std::string reason = response.reason;
  if (status == 200 && request.HasHeader("Range") && response.range != RangeMode::Ignore) {
    const std::uint64_t length = body.size();
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    bool hasLast = false;
    bool parsed = ParseRange(request.Header("Range"), &first, &last, &hasLast);
    if (response.range == RangeMode::Refuse || (parsed && first >= length)) {
      status = 416;
      reason.clear();
      body.clear();
      headers.push_back("Content-Range: bytes */" + std::to_string(length));
    } else if (parsed) {
      if (!hasLast || last >= length) last = length - 1;
      status = 206;
      reason.clear();
      body = body.substr(first, last - first + 1);
      headers.push_back("Content-Range: bytes " + std::to_string(first) + "-" +
                        std::to_string(last) + "/" + std::to_string(length));
    }
  }
  if (reason.empty()) reason = ReasonFor(status);

  std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  if (response.sendContentLength) answer += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  for (const std::string& line : headers) answer += line + "\r\n";
  answer += "Connection: close\r\n\r\n";
  if (!SendAll(connection, answer.data(), answer.size())) {
    close(connection);
    return;
  }

  std::size_t toSend = body.size();
  if (response.ending != Ending::Complete) toSend = std::min(toSend, response.endAfterBytes);
  std::size_t piece = response.chunkBytes == 0 ? toSend : response.chunkBytes;
  for (std::size_t sent = 0; sent < toSend;) {
    if (response.chunkDelay.count() > 0 && !Pause(response.chunkDelay)) {
      close(connection);
      return;
    }
    std::size_t count = std::min(piece, toSend - sent);
    if (!SendAll(connection, body.data() + sent, count)) {
      close(connection);
      return;
    }
    sent += count;
  }

  switch (response.ending) {
    case Ending::Reset:
      ResetAndClose(connection);
      return;
    case Ending::Stall: {
      // Silent until the server stops or the client gives up.
      for (;;) {
        pollfd waits[2] = {{connection, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        if (poll(waits, 2, -1) < 0 && errno == EINTR) continue;
        if (waits[1].revents != 0) break;
        char sink[512];
        if (recv(connection, sink, sizeof sink, 0) <= 0) break;
      }
      close(connection);
      return;
    }
    default:
      shutdown(connection, SHUT_WR);
      close(connection);
      return;
  }
}

}  // namespace updater
