// Helpers of the end-to-end tests: a child process with its output in files,
// and an nginx serving a release directory on 127.0.0.1.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/FileContents.h"
#include "tests/support/TemporaryDirectory.h"

namespace e2e {

namespace fs = std::filesystem;

// Deterministic bytes that do not compress well.
std::string NoiseBytes(std::size_t count, std::uint32_t start);
// MD5 of `content` as 32 lowercase hex digits.
std::string DigestOf(const std::string& content);

// A program started with fork/exec in `directory`, its standard output and
// error going to files. Killed (SIGKILL) and reaped on destruction if still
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

// A port on 127.0.0.1 that nothing listened on a moment ago.
std::uint16_t FreePort();

// /usr/sbin/nginx as one process (no master, no daemon), listening on a free
// port of 127.0.0.1, serving `root`; under `/slow/` the same files at
// `slowRate` bytes per second, and under `/noranges/` without range support
// (whole answers to range requests). Access log lines end with the asked
// range in quotes ("-" when none). Its prefix, temporary files, pid file and logs
// live in `workDirectory`. Stopped on destruction.
class Nginx {
 public:
  Nginx(const fs::path& root, const fs::path& workDirectory, std::size_t slowRate = 256 * 1024);
  ~Nginx();

  // True once it accepts connections; false when it did not start (see
  // ErrorText()).
  bool Start();
  void Stop();

  std::uint16_t port() const { return port_; }
  std::string Url(const std::string& path) const;
  std::string AccessLog() const;
  std::string ErrorText() const;

 private:
  fs::path root_;
  fs::path work_;
  std::size_t slowRate_;
  std::uint16_t port_ = 0;
  std::optional<ChildProcess> process_;
};

}  // namespace e2e
