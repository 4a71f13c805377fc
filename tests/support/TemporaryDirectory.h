// A fresh directory for one test's files.
#pragma once

#include <filesystem>
#include <string>

namespace updater {

// `path` as text for the code under test: UTF-8 with "/" between names, as
// the updater writes paths on every system.
std::string PathText(const std::filesystem::path& path);

// Makes a new, empty directory under the system's temporary directory, named
// after `prefix` with a unique ending, and removes it with everything in it on
// destruction. Throws std::system_error when the directory cannot be made.
class TemporaryDirectory {
 public:
  explicit TemporaryDirectory(const std::string& prefix = "updater-test");
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of `name` inside the directory, as text for the code under test (PathText).
  std::string File(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

}  // namespace updater
