// Helpers of the end-to-end tests: the built programs' paths, a child process
// with its output in files, one updater run's result, and an nginx serving a
// release directory on 127.0.0.1.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/Digest.h"
#include "tests/support/FileContents.h"
#include "tests/support/ManifestText.h"
#include "tests/support/TemporaryDirectory.h"

namespace updater {

namespace e2e {

namespace fs = std::filesystem;

// Deterministic bytes that do not compress well.
std::string NoiseBytes(std::size_t count, std::uint32_t start);

// A program started with fork/exec in `directory`, its standard output and
// error going to files, in the test's environment with the language settings
// fixed (LC_ALL, LC_MESSAGES, LANGUAGE unset, LANG=C.UTF-8: the updater's
// default language). Killed (SIGKILL) and reaped on destruction if still
// running.
class ChildProcess {
 public:
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments, const fs::path& directory,
               const fs::path& stdoutPath, const fs::path& stderrPath);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The exit status once it has ended within `timeout`; -1 for a death by
  // signal; nullopt when it still runs.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  void Signal(int signal);

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// Polls `condition` every 10 ms until it holds or `timeout` passes.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    ::usleep(10'000);
  }
  return true;
}

// The value of the environment variable `name`, or `fallback` when it is
// unset or empty.
std::string FromEnvironment(const char* name, const std::string& fallback);

// The programs the tests run: by default this build's. UPDATER_E2E_UPDATER
// names another updater to run instead, e.g. a script beside updater.exe that
// runs it under wine (scripts/windows-e2e); then UPDATER_E2E_SYSTEM=windows
// says it is the Windows program and UPDATER_E2E_CLIENT names the Windows
// client stand-in (tests/windows/StandInClient.cpp). The manifest maker is
// always this build's: the manifest is the same for both systems.
inline const std::string kUpdaterProgram = FromEnvironment("UPDATER_E2E_UPDATER", UPDATER_BINARY_DIR "/updater");
inline const std::string kManifestMaker = UPDATER_BINARY_DIR "/tools/updater-manifest";

// True when the updater under test is the Windows program; rows that need
// what only Linux has (permission bits, symbolic links, /proc, small mounted
// file systems, X11 windows) skip then.
bool TestsWindowsProgram();
inline constexpr const char* kLinuxOnly = "the Windows program under wine has no counterpart of this row: ";

// Puts a client program into `directory` that writes its arguments, one line,
// to started.txt in its working directory: a shell script for the Linux
// updater, a copy of the client stand-in for the Windows one. Returns the
// name the launch text's execute= gives.
std::string PlaceClientProgram(const fs::path& directory);

// Copies the updater under test into `directory` (with the program it runs,
// when it is a script beside an .exe) and returns the copy's path: the
// updater reads update.pub from its own directory.
fs::path CopyUpdaterTo(const fs::path& directory);

// The host name TLS addresses use: curl with Schannel matches no IP address
// against a certificate, so the Windows program is given localhost.
std::string TlsHost();

// What one run of the updater left: its exit status and its output.
struct UpdaterRun {
  std::optional<int> status;  // nullopt: did not end in time (then killed)
  std::string out;
  std::string err;
  std::string Describe() const { return "stdout:\n" + out + "\nstderr:\n" + err; }
};

// The text of a file the updater's standard output or error went to; a
// Windows program writes its lines in text mode, and their CR LF ends are
// read as LF.
std::string ReadOutput(const fs::path& path);

// Waits up to `limit` for `updater` and reads the standard output and error
// files it was started with (ReadOutput). Past the limit the status is nullopt; the child
// is killed when `updater` is destroyed.
UpdaterRun FinishRun(ChildProcess& updater, const fs::path& stdoutPath, const fs::path& stderrPath,
                     std::chrono::milliseconds limit);

// A port on 127.0.0.1 that nothing listened on a moment ago.
std::uint16_t FreePort();

// Whether something accepts TCP connections on 127.0.0.1:`port` now.
bool Accepts(std::uint16_t port);

// /usr/sbin/nginx as one process (no master, no daemon), listening on a free
// port of 127.0.0.1, serving `root`; under `/slow/` the same files at
// `slowRate` bytes per second, and under `/noranges/` without range support
// (whole answers to range requests), under `/chunked/` with chunked bodies
// that announce no length (and no range support), under `/loop/` a redirection of every
// address to itself. With TLS enabled it also serves the same
// on a second port over TLS, and the plain port sends `/to-https/<path>` there
// with a 301 (the TLS port sends `/to-http/<path>` back to the plain one). Each access log line ends with the asked
// range in quotes ("-" when none), then "conn=<connection number> reqs=<requests on that connection so far>". Its
// prefix, temporary files, pid file and logs live in `workDirectory`. Stopped on destruction. One request of nginx's
// access log.
struct NginxAccess {
  std::string path;
  int status = 0;
  std::uint64_t bytes = 0;  // body bytes sent
  std::string range;        // the Range header asked, "bytes=a-b", or "-"
  long connection = 0;
  long requestOnConnection = 0;

  // nginx logs an answer cut short by the client too: complete only when the
  // body sent is as long as the range asked.
  bool CompleteRange() const;
};

class Nginx {
 public:
  Nginx(const fs::path& root, const fs::path& workDirectory, std::size_t slowRate = 256 * 1024);
  ~Nginx();

  // True once it accepts connections; false when it did not start (see
  // ErrorText()).
  bool Start();
  void Stop();

  // Before Start: the TLS listener's certificate chain and key (PEM files).
  void EnableTls(const fs::path& certificate, const fs::path& key);

  std::uint16_t port() const { return port_; }
  std::string Url(const std::string& path) const;
  // The TLS listener's address of `path` (TLS enabled), on TlsHost().
  std::string TlsUrl(const std::string& path) const;
  std::string AccessLog() const;
  // The GET requests logged so far, in order.
  std::vector<NginxAccess> Accesses() const;
  // How many GET requests asked for `path`.
  std::size_t RequestCount(const std::string& path) const;
  std::string ErrorText() const;

 private:
  fs::path root_;
  fs::path work_;
  std::size_t slowRate_;
  std::uint16_t port_ = 0;
  std::uint16_t tlsPort_ = 0;
  fs::path certificate_;
  fs::path key_;
  std::optional<ChildProcess> process_;
};

// /usr/sbin/squid as one process (-N: no daemon), a caching proxy (in
// memory, no cache directory) on a free port of 127.0.0.1 that lets only a
// logged-in client through: basic authentication by basic_ncsa_auth against a
// password file written here for `user` and `password` (openssl passwd
// -apr1). A logged-in client may reach any port, by CONNECT as well. Its
// configuration, password file, logs and pid file live in `workDirectory`,
// its shared memory under a service name of its own (-n), so several run at
// once. Run as root, it works as nobody (the directory is made writable for
// it). Stopped on destruction.
class Squid {
 public:
  Squid(const fs::path& workDirectory, std::string user, std::string password);
  ~Squid();
  Squid(const Squid&) = delete;
  Squid& operator=(const Squid&) = delete;

  // True once it accepts connections; false when it did not start in time
  // (see ErrorText()).
  bool Start();
  void Stop();

  std::uint16_t port() const { return port_; }
  // The proxy's address for http_proxy / https_proxy, with `login`
  // ("user:password") when not empty.
  std::string ProxyUrl(const std::string& login = "") const;
  std::string AccessLog() const;
  std::string ErrorText() const;

 private:
  fs::path work_;
  std::string user_;
  std::string password_;
  std::string service_;
  std::uint16_t port_ = 0;
  std::optional<ChildProcess> process_;
};

// A throwaway certificate authority and server certificates made with the
// openssl program in `directory` (EC keys, valid for a day). Throws
// std::runtime_error when openssl fails.
class TestCertificates {
 public:
  explicit TestCertificates(const fs::path& directory);

  // The trusted CA's certificate (what SSL_CERT_FILE names in the tests).
  fs::path CaFile() const { return directory_ / "ca.pem"; }
  // A certificate for 127.0.0.1 and localhost signed by the trusted CA, its
  // key beside it.
  fs::path Server() const { return directory_ / "server.pem"; }
  // A certificate for 127.0.0.1 and localhost signed by a CA nobody trusts.
  fs::path UnknownCaServer() const { return directory_ / "stranger.pem"; }
  // A certificate for the name other.example signed by the trusted CA.
  fs::path OtherHostServer() const { return directory_ / "other-host.pem"; }
  // The key of any of the certificates above.
  static fs::path KeyOf(const fs::path& certificate);

 private:
  void Run(const std::vector<std::string>& arguments);
  void MakeCa(const std::string& name);
  void MakeServer(const std::string& name, const std::string& ca, const std::string& subjectAltName);

  fs::path directory_;
};

}  // namespace e2e

}  // namespace updater
