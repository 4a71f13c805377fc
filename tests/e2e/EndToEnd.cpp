/*
 * Runs programs and local servers as child processes so that end-to-end tests can drive the
 * updater and inspect what it did. ChildProcess forks, redirects output to files and reaps. The
 * nginx and squid wrappers each write a configuration into their work directory, start the server
 * on a free loopback port and poll until it accepts connections. Tests then build URLs from the
 * wrappers and read the access logs back, which for nginx are parsed into records. Certificates
 * come from the openssl command line, and an nginx wrapper has to be given one before it starts if
 * it is to serve TLS.
 */
#include "tests/e2e/EndToEnd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

namespace updater {

namespace e2e {

// Yields the same bytes for the same start value, so a test can regenerate its expected content.
// The multiplication spreads neighbouring start values apart, and each xorshift round contributes
// its low byte. With start 0 the state begins at 1, becomes 0x42021 after the three shifts, and
// the first byte is 0x21.
std::string NoiseBytes(std::size_t count, std::uint32_t start) {
  std::string bytes(count, '\0');
  std::uint32_t state = start * 2654435761u + 1;
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state & 0xff);
  }
  return bytes;
}

// A variable that is set but empty counts as unset and gives the fallback.
std::string FromEnvironment(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

bool TestsWindowsProgram() { return FromEnvironment("UPDATER_E2E_SYSTEM", "") == "windows"; }

// Returns the file name, not the full path. The script records its arguments in started.txt in
// whatever directory it is started from, which lets a test see that the client was launched and
// how.
std::string PlaceClientProgram(const fs::path& directory) {
  if (!TestsWindowsProgram()) {
    WriteFile(directory / "client.sh", "#!/bin/sh\necho \"$@\" > started.txt\n", /*executable=*/true);
    return "client.sh";
  }
  const std::string standIn = FromEnvironment("UPDATER_E2E_CLIENT", "");
  if (standIn.empty()) throw std::runtime_error("UPDATER_E2E_CLIENT names no client stand-in for the Windows updater");
  fs::copy_file(standIn, directory / "client.exe", fs::copy_options::overwrite_existing);
  return "client.exe";
}

// Returns the copy's path without the .exe suffix, even when a Windows program lies beside the
// original and is copied too. Both copies keep a common base name, so they stay side by side in
// the new directory.
fs::path CopyUpdaterTo(const fs::path& directory) {
  const fs::path program(kUpdaterProgram);
  const fs::path copy = directory / program.filename();
  fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
  fs::permissions(copy, fs::perms::owner_all);
  const fs::path windowsProgram = program.string() + ".exe";
  if (fs::exists(windowsProgram)) {
    fs::copy_file(windowsProgram, copy.string() + ".exe", fs::copy_options::overwrite_existing);
  }
  return copy;
}

// The certificate called "server" lists both of these names, so it matches whichever host the URLs
// use.
std::string TlsHost() { return TestsWindowsProgram() ? "localhost" : "127.0.0.1"; }

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const fs::path& directory, const fs::path& stdoutPath, const fs::path& stderrPath) {
  // Everything the child needs is prepared before the fork: after it only
  // async-signal-safe calls are made.
  std::vector<std::string> strings{program};
  // Element 0 is the program itself, as argv expects; the arguments follow from index 1.
  strings.insert(strings.end(), arguments.begin(), arguments.end());
  // Under wine the Windows updater shows the language of wine's user (English
  // unless wine was set up otherwise), not the one LANG names: its launch
  // texts name the default language, which the rows compare with.
  // The launch text's pieces are joined, so the pair goes after the last one.
  if (TestsWindowsProgram() && fs::path(program).filename() == fs::path(kUpdaterProgram).filename()) {
    // Zero means that no argument without a leading "--" was found, since index 0 is the program;
    // nothing is appended then. For {"--x", "a=1", "b=2"} the last piece has index 3 and becomes
    // "b=2&lang=zh-CN". A "lang=" in any of the pieces keeps the test's own choice.
    std::size_t last = 0;
    bool named = false;
    for (std::size_t i = 1; i < strings.size(); ++i) {
      if (strings[i].rfind("--", 0) == 0) continue;
      last = i;
      named = named || strings[i].find("lang=") != std::string::npos;
    }
    if (last != 0 && !named) strings[last] += "&lang=zh-CN";
  }
  // These pointers refer into the strings' own buffers, so the vector of strings must not change
  // from here until the exec. The null pointer ends the list for execve, and the same holds for
  // the environment below.
  std::vector<char*> argv;
  for (auto& text : strings) argv.push_back(text.data());
  argv.push_back(nullptr);
  // The test's environment without its language: every run shows the default
  // language unless its launch text asks for another.
  std::vector<std::string> variables;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string_view text(*variable);
    // Comparing the whole name up to '=' keeps variables that merely begin with LANG.
    const std::string_view name = text.substr(0, text.find('='));
    if (name != "LC_ALL" && name != "LC_MESSAGES" && name != "LANG" && name != "LANGUAGE") variables.emplace_back(text);
  }
  variables.emplace_back("LANG=C.UTF-8");
  std::vector<char*> environment;
  for (auto& text : variables) environment.push_back(text.data());
  environment.push_back(nullptr);
  const std::string where = directory.string();
  // Opened in the parent, so relative output paths are resolved before the child changes
  // directory. Close-on-exec drops the original descriptors at the exec, while the duplicates made
  // by dup2 stay open as 1 and 2.
  const int out = ::open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = ::open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0 || err < 0) throw std::system_error(errno, std::generic_category(), "open output files");

  pid_ = ::fork();
  if (pid_ == 0) {
    const int input = ::open("/dev/null", O_RDONLY);
    // The change of directory comes before the exec, so a relative program path is looked up from
    // the child's directory. Status 126 reports that this setup failed and 127 that the exec
    // failed; both reach the test through Wait like ordinary exit codes.
    if (input < 0 || ::dup2(input, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 || ::chdir(where.c_str()) != 0) {
      ::_exit(126);
    }
    ::execve(argv[0], argv.data(), environment.data());
    ::_exit(127);
  }
  ::close(out);
  ::close(err);
  if (pid_ < 0) throw std::system_error(errno, std::generic_category(), "fork");
}

// Kills a child that still runs and waits for it, so neither a process nor a zombie outlives the
// object.
ChildProcess::~ChildProcess() {
  if (reaped_ || pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

// Gives the exit code, -1 if a signal ended the child, or nothing if it still runs when the time
// is up. The status can be collected once: later calls return nothing at once, so an empty result
// after a successful Wait does not mean the child is running.
std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
  if (reaped_) return std::nullopt;
  std::optional<int> result;
  WaitUntil(
      [&] {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
        // Once reaped, the process id may be given to another process. This flag stops Signal and
        // the destructor from using it again.
        reaped_ = true;
        result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return true;
      },
      timeout);
  return result;
}

void ChildProcess::Signal(int signal) {
  if (!reaped_) ::kill(pid_, signal);
}

// For the Windows program, turns each CR LF into LF so that both systems compare against the same
// text. A lone CR stays: "a\r\nb\rc" becomes "a\nb\rc".
std::string ReadOutput(const fs::path& path) {
  std::string text = ReadFile(path);
  if (!TestsWindowsProgram()) return text;
  std::string lines;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (!(text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n')) lines += text[at];
  }
  return lines;
}

// Waits before reading, so a finished run gives its complete output. On a timeout the status is
// empty, the output is what was written so far, and the child is left running for its owner to
// end.
UpdaterRun FinishRun(ChildProcess& updater, const fs::path& stdoutPath, const fs::path& stderrPath,
                     std::chrono::milliseconds limit) {
  UpdaterRun run;
  run.status = updater.Wait(limit);
  run.out = ReadOutput(stdoutPath);
  run.err = ReadOutput(stderrPath);
  return run;
}

// Binding to port 0 lets the kernel choose, and getsockname tells which port it took. The socket
// is closed before returning so that the server about to start can bind the number.
std::uint16_t FreePort() {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (socket < 0 || ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::system_error(errno, std::generic_category(), "free port");
  }
  ::close(socket);
  return ntohs(address.sin_port);
}

// Serves as the readiness probe for both servers: a completed connection is enough, and it is
// closed without sending a request.
bool Accepts(std::uint16_t port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool connected = ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(socket);
  return connected;
}

Nginx::Nginx(const fs::path& root, const fs::path& workDirectory, std::size_t slowRate)
    : root_(root), work_(workDirectory), slowRate_(slowRate) {}

Nginx::~Nginx() { Stop(); }

// Must come before Start, which decides on TLS by whether the certificate path is empty and writes
// both paths into the configuration.
void Nginx::EnableTls(const fs::path& certificate, const fs::path& key) {
  certificate_ = certificate;
  key_ = key;
}

// Returns false if nginx does not accept connections within five seconds, and throws with its
// error text if it exits first. After a false result the process is still held, and Stop or the
// destructor ends it.
bool Nginx::Start() {
  fs::create_directories(work_);
  port_ = FreePort();
  const bool tls = !certificate_.empty();
  if (tls) {
    // The first port was already released, so the kernel may hand out the same number again; the
    // two listeners need different ones.
    do tlsPort_ = FreePort();
    while (tlsPort_ == port_);
  }
  const std::string work = work_.string();
  // Kept apart because the plain and the TLS server offer the same locations. /slow/ throttles
  // each response, and /noranges/ answers a range request with the whole file.
  std::ostringstream locations;
  locations << "    root " << root_.string() << ";\n"
            << "    location /slow/ { alias " << root_.string() << "/; limit_rate " << slowRate_ << "; }\n"
            << "    location /noranges/ { alias " << root_.string()
            << "/; max_ranges 0; }\n"
            // Server-side includes drop the length: bodies come chunked, unannounced.
            << "    location /chunked/ { alias " << root_.string()
            << "/; ssi on; ssi_types *; }\n"
            // A redirection to itself, for ever.
            << "    location /loop/ { return 302 $request_uri; }\n";
  std::ostringstream conf;
  // Staying in the foreground as a single process makes the child started here the server itself,
  // so its exit can be noticed and a signal to it stops everything.
  conf << "daemon off;\n"
       << "master_process off;\n"
       << "worker_processes 1;\n"
       << "pid " << work << "/nginx.pid;\n"
       << "error_log " << work << "/error.log warn;\n"
       << "events { worker_connections 64; }\n"
       << "http {\n"
       // The combined format, then the asked range (delta updates), then the
       // connection and its request count (connection reuse).
       << "  log_format ranges '$remote_addr - $remote_user [$time_local] \"$request\" $status $body_bytes_sent "
          "\"$http_referer\" \"$http_user_agent\" \"$http_range\" conn=$connection reqs=$connection_requests';\n"
       << "  access_log " << work << "/access.log ranges;\n"
       << "  default_type application/octet-stream;\n"
       << "  types { text/xml xml; }\n"
       << "  sendfile on;\n"
       << "  server {\n"
       << "    listen 127.0.0.1:" << port_ << ";\n"
       << locations.str();
  // This location still belongs to the plain server; the brace after it closes that block and a
  // second server begins. A request for /to-https/a/b is redirected permanently to /a/b on the TLS
  // port, and /to-http/ does the reverse. The closing brace after this branch ends whichever
  // server came last.
  if (tls) {
    conf << "    location /to-https/ { rewrite ^/to-https/(.*)$ https://" << TlsHost() << ":" << tlsPort_
         << "/$1 permanent; }\n"
         << "  }\n"
         << "  server {\n"
         << "    listen 127.0.0.1:" << tlsPort_ << " ssl;\n"
         << "    ssl_certificate " << certificate_.string() << ";\n"
         << "    ssl_certificate_key " << key_.string() << ";\n"
         << "    location /to-http/ { rewrite ^/to-http/(.*)$ http://127.0.0.1:" << port_ << "/$1 permanent; }\n"
         << locations.str();
  }
  conf << "  }\n"
       << "}\n";
  WriteFile(work_ / "nginx.conf", conf.str());
  process_.emplace("/usr/sbin/nginx",
                   std::vector<std::string>{"-p", work + "/", "-e", work + "/error.log", "-c", work + "/nginx.conf"},
                   work_, work_ / "nginx.out", work_ / "nginx.err");
  return WaitUntil(
      [&] {
        if (Accepts(port_) && (!tls || Accepts(tlsPort_))) return true;
        // Any exit counts, even with status 0, since a server that ended will never accept.
        if (process_->Wait(std::chrono::milliseconds(0))) throw std::runtime_error("nginx ended: " + ErrorText());
        return false;
      },
      std::chrono::seconds(5));
}

// Does nothing if no process is held, so the destructor can follow an explicit call. An empty Wait
// also occurs when Start already reaped the process, and Signal then has no effect. Resetting
// destroys the child object, which reaps a process that had to be killed.
void Nginx::Stop() {
  if (!process_) return;
  process_->Signal(SIGTERM);
  if (!process_->Wait(std::chrono::seconds(3))) process_->Signal(SIGKILL);
  process_.reset();
}

std::string Nginx::Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

std::string Nginx::TlsUrl(const std::string& path) const {
  return "https://" + TlsHost() + ":" + std::to_string(tlsPort_) + path;
}

std::string Nginx::AccessLog() const { return ReadFile(work_ / "access.log"); }

// True if the server sent exactly the range asked for: "bytes=0-99" needs status 206 and 100 body
// bytes, as both ends are inclusive. An open range such as "bytes=100-" yields one number and
// gives false.
bool NginxAccess::CompleteRange() const {
  std::uint64_t first = 0, last = 0;
  return status == 206 && std::sscanf(range.c_str(), "bytes=%lu-%lu", &first, &last) == 2 && bytes == last - first + 1;
}

// Lines that are not GET requests are passed over. nginx logs a request when it finishes, so the
// records are in order of completion and a transfer still under way is absent. The pattern depends
// on the log_format in Start; the two must change together.
std::vector<NginxAccess> Nginx::Accesses() const {
  // The format Start writes: combined, then "<range>" conn=<n> reqs=<n>.
  static const std::regex kLine(
      R"re("GET (\S+) [^"]*" (\d+) (\d+) "[^"]*" "[^"]*" "([^"]*)" conn=(\d+) reqs=(\d+)$)re");
  std::vector<NginxAccess> accesses;
  std::istringstream log(AccessLog());
  for (std::string line; std::getline(log, line);) {
    std::smatch match;
    if (!std::regex_search(line, match, kLine)) continue;
    accesses.push_back(
        {match[1], std::stoi(match[2]), std::stoull(match[3]), match[4], std::stol(match[5]), std::stol(match[6])});
  }
  return accesses;
}

// Compares the path exactly as requested, including any query string. A redirected request counts
// under its first path and again under its target if the client follows to this server.
std::size_t Nginx::RequestCount(const std::string& path) const {
  std::size_t count = 0;
  for (const NginxAccess& access : Accesses()) count += access.path == path;
  return count;
}

std::string Nginx::ErrorText() const { return ReadFile(work_ / "nginx.err") + ReadFile(work_ / "error.log"); }

Squid::Squid(const fs::path& workDirectory, std::string user, std::string password)
    : work_(workDirectory), user_(std::move(user)), password_(std::move(password)) {
  // The process id and a running number keep names distinct between test processes and between
  // objects in one process, for example "updatertest4242n1". Squid gets the name with -n, and Stop
  // uses it to find the shared memory files.
  static int made = 0;
  service_ = "updatertest" + std::to_string(::getpid()) + "n" + std::to_string(++made);
}

Squid::~Squid() { Stop(); }

bool Squid::Start() {
  fs::create_directories(work_);
  // Run as root, squid works as nobody: its logs and pid file are written as that user.
  if (::geteuid() == 0) fs::permissions(work_, fs::perms::all);
  ChildProcess openssl("/usr/bin/openssl", {"passwd", "-apr1", password_}, work_, work_ / "hash.out",
                       work_ / "hash.err");
  // An empty result differs from 0 as well, so a timeout is treated as a failure too.
  if (openssl.Wait(std::chrono::seconds(20)) != 0) throw std::runtime_error("openssl passwd failed");
  // The trailing line break is cut off so that the user, the hash and the final newline form a
  // single line of the password file.
  std::string hash = ReadFile(work_ / "hash.out");
  while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
  WriteFile(work_ / "passwords", user_ + ":" + hash + "\n");
  // Readable by everyone because the authentication helper may run as nobody.
  fs::permissions(work_ / "passwords",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  port_ = FreePort();
  const std::string work = work_.string();
  std::ostringstream conf;
  // Rules apply in order: a valid login is allowed and everything else is denied, so a client
  // without credentials is asked for them. The zero shutdown lifetime keeps squid from waiting for
  // open connections when Stop sends SIGTERM.
  conf << "http_port 127.0.0.1:" << port_ << "\n"
       << "pid_filename " << work << "/squid.pid\n"
       << "cache_log " << work << "/cache.log\n"
       << "access_log stdio:" << work << "/access.log\n"
       << "cache_store_log none\n"
       << "coredump_dir " << work << "\n"
       << "netdb_filename none\n"
       << "cache_mem 16 MB\n"
       << "shutdown_lifetime 0 seconds\n"
       << "auth_param basic program /usr/lib/squid/basic_ncsa_auth " << work << "/passwords\n"
       << "auth_param basic children 2\n"
       << "auth_param basic realm updater test\n"
       << "acl login proxy_auth REQUIRED\n"
       << "http_access allow login\n"
       << "http_access deny all\n";
  if (::geteuid() == 0) conf << "cache_effective_user nobody\n";
  WriteFile(work_ / "squid.conf", conf.str());
  // -N keeps squid in the foreground as one process, so the signals from Stop reach the server
  // itself.
  process_.emplace("/usr/sbin/squid", std::vector<std::string>{"-N", "-n", service_, "-f", work + "/squid.conf"}, work_,
                   work_ / "squid.out", work_ / "squid.err");
  return WaitUntil(
      [&] {
        if (Accepts(port_)) return true;
        if (process_->Wait(std::chrono::milliseconds(0))) throw std::runtime_error("squid ended: " + ErrorText());
        return false;
      },
      std::chrono::seconds(15));
}

void Squid::Stop() {
  if (!process_) return;
  process_->Signal(SIGTERM);
  if (!process_->Wait(std::chrono::seconds(10))) process_->Signal(SIGKILL);
  process_.reset();
  // A squid that was killed leaves its shared memory behind: its names are this object's own.
  std::error_code ignored;
  // Builds names such as /dev/shm/updatertest4242n1-cf__metadata.shm. A squid that shut down
  // normally has removed them already, which is why the error is dropped.
  for (const char* segment : {"cf__metadata", "cf__queues", "cf__readers"}) {
    fs::remove(fs::path("/dev/shm") / (service_ + "-" + segment + ".shm"), ignored);
  }
}

// The login, in the form user:password, is inserted unescaped, so it must already be valid in a
// URL. Left empty, it gives a URL without credentials, for testing a refused proxy login.
std::string Squid::ProxyUrl(const std::string& login) const {
  return "http://" + (login.empty() ? std::string() : login + "@") + "127.0.0.1:" + std::to_string(port_);
}

std::string Squid::AccessLog() const { return ReadFile(work_ / "access.log"); }

std::string Squid::ErrorText() const { return ReadFile(work_ / "squid.err") + ReadFile(work_ / "cache.log"); }

// The authorities come first because signing reads their certificate and key. "stranger" has the
// right names but a different issuer, while "other-host" has the same issuer as "server" but a
// name that does not match, so each fails verification for one reason alone.
TestCertificates::TestCertificates(const fs::path& directory) : directory_(directory) {
  fs::create_directories(directory_);
  MakeCa("ca");
  MakeCa("stranger-ca");
  MakeServer("server", "ca", "IP:127.0.0.1,DNS:localhost");
  MakeServer("stranger", "stranger-ca", "IP:127.0.0.1,DNS:localhost");
  MakeServer("other-host", "ca", "DNS:other.example");
}

// Relies on the naming used when the files are made: server.pem belongs to server.key.
fs::path TestCertificates::KeyOf(const fs::path& certificate) {
  fs::path key = certificate;
  return key.replace_extension(".key");
}

// Runs in the certificate directory, so the bare file names in the arguments refer to files there.
// A timeout or a non-zero status throws with openssl's error output.
void TestCertificates::Run(const std::vector<std::string>& arguments) {
  ChildProcess openssl("/usr/bin/openssl", arguments, directory_, directory_ / "openssl.out",
                       directory_ / "openssl.err");
  if (openssl.Wait(std::chrono::seconds(20)) != 0) {
    throw std::runtime_error("openssl failed: " + ReadFile(directory_ / "openssl.err"));
  }
}

// Makes a self-signed certificate valid for one day. The key is left unencrypted so that no
// command needs a passphrase.
void TestCertificates::MakeCa(const std::string& name) {
  Run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj",
       "/CN=updater test " + name, "-keyout", name + ".key", "-out", name + ".pem"});
}

// Creates a key and a signing request, then has the authority sign it. The alternative names go in
// at the signing step through the extension file, as they are not part of the request.
void TestCertificates::MakeServer(const std::string& name, const std::string& ca, const std::string& subjectAltName) {
  Run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=updater test server",
       "-keyout", name + ".key", "-out", name + ".csr"});
  WriteFile(directory_ / (name + ".ext"), "subjectAltName=" + subjectAltName + "\n");
  Run({"x509", "-req", "-in", name + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key", "-CAcreateserial", "-days", "1",
       "-extfile", name + ".ext", "-out", name + ".pem"});
}

}  // namespace e2e

}  // namespace updater
