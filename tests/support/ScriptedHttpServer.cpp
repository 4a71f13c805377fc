// The scripted server's behaviour, the same on every system: the scripts, the
// requests seen, and the answer to one connection. The sockets are in
// tests/support/<system>/ScriptedHttpServer.cpp.
#include "tests/support/ScriptedHttpServer.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace updater {

namespace {

std::string ReasonFor(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 416:
      return "Range Not Satisfiable";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// Whether `text` starts with `prefix`, letters compared without regard to case.
bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

// The size test comes first and keeps the index of the colon inside the line. The colon must
// follow the name directly, so "Range" does not match "Range-Unit: x".
bool SameName(const std::string& line, const std::string& name) {
  return line.size() > name.size() && line[name.size()] == ':' && StartsWithNoCase(line, name);
}

// "bytes=N-" or "bytes=N-M"; false for anything else.
bool ParseRange(const std::string& value, std::uint64_t* first, std::uint64_t* last, bool* hasLast) {
  const std::string prefix = "bytes=";
  if (value.size() <= prefix.size() || !StartsWithNoCase(value, prefix)) return false;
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

ScriptedHttpServer::Response ScriptedHttpServer::Response::Redirect(int status, std::string location) {
  Response response;
  response.status = status;
  response.headers.push_back("Location: " + location);
  return response;
}

std::string ScriptedHttpServer::Request::Header(const std::string& name) const {
  for (const std::string& line : headerLines) {
    if (SameName(line, name)) {
      // The search starts just behind the colon. A header with only blanks there gives an empty
      // string, the same as a missing one; HasHeader tells the two apart.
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

std::string ScriptedHttpServer::Url(const std::string& path) const {
  // Nothing is put between port and path, so path has to bring its own leading slash.
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void ScriptedHttpServer::Script(const std::string& path, Response response) {
  std::lock_guard<std::mutex> lock(mutex_);
  scripts_[path].push_back(std::move(response));
}

void ScriptedHttpServer::ClearScript(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only this exact key goes. A script stored under a whole target such as "/a.dll?x=1" survives
  // clearing "/a.dll".
  scripts_.erase(path);
}

// Returns a copy made under the lock, so a test can walk it while connection threads record more
// requests.
std::vector<ScriptedHttpServer::Request> ScriptedHttpServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<ScriptedHttpServer::Request> ScriptedHttpServer::RequestsFor(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Request> matching;
  for (const Request& request : requests_) {
    if (request.path == path || request.target == path) matching.push_back(request);
  }
  return matching;
}

bool ScriptedHttpServer::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

// Looks for a script under the whole target first and under the path without its query second, so
// a test can answer one query string differently. Lookup and removal happen under one lock, so two
// connections at once cannot both take the same answer out of the list.
ScriptedHttpServer::Response ScriptedHttpServer::NextResponse(const Request& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto script = scripts_.find(request.target);
  if (script == scripts_.end()) script = scripts_.find(request.path);
  if (script == scripts_.end() || script->second.empty()) return Response::Status(404, "not found");
  Response response = script->second.front();
  // The last answer stays in place: with A and B scripted, three requests get A, B, B.
  if (script->second.size() > 1) script->second.erase(script->second.begin());
  return response;
}

void ScriptedHttpServer::Serve(Socket connection) {
  std::string head;
  if (!ReadHead(connection, &head)) {
    Close(connection, Closing::Plain);
    return;
  }

  Request request;
  std::size_t start = 0;
  for (std::size_t end = head.find("\r\n"); end != std::string::npos; start = end + 2, end = head.find("\r\n", start)) {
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
    Close(connection, Closing::Reset);
    return;
  }
  if (response.ending == Ending::StallBeforeHead) {
    WaitUntilStopped();
    Close(connection, Closing::Plain);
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
      headers.push_back("Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                        std::to_string(length));
    }
  }
  if (reason.empty()) reason = ReasonFor(status);

  std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  if (response.sendContentLength) answer += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  for (const std::string& line : headers) answer += line + "\r\n";
  answer += "Connection: close\r\n\r\n";
  if (!SendAll(connection, answer.data(), answer.size())) {
    Close(connection, Closing::Plain);
    return;
  }

  std::size_t toSend = body.size();
  if (response.ending != Ending::Complete) toSend = std::min(toSend, response.endAfterBytes);
  std::size_t piece = response.chunkBytes == 0 ? toSend : response.chunkBytes;
  for (std::size_t sent = 0; sent < toSend;) {
    if (response.chunkDelay.count() > 0 && !Pause(response.chunkDelay)) {
      Close(connection, Closing::Plain);
      return;
    }
    std::size_t count = std::min(piece, toSend - sent);
    if (!SendAll(connection, body.data() + sent, count)) {
      Close(connection, Closing::Plain);
      return;
    }
    sent += count;
  }

  switch (response.ending) {
    case Ending::Reset:
      Close(connection, Closing::Reset);
      return;
    case Ending::Stall:
      WaitWhileOpen(connection);
      Close(connection, Closing::Plain);
      return;
    default:
      Close(connection, Closing::AfterShutdown);
      return;
  }
}

}  // namespace updater
