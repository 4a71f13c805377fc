// A fixture for end-to-end tests that serve a release made by the test: a
// temporary directory holding `release/` (served by nginx, also under
// `/slow/` at a low rate) and `client/` (the updater's current directory),
// the built updater run with --console as a child, and the requests nginx saw.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/EndToEnd.h"

namespace updater {

namespace e2e {

class ReleaseFixture : public ::testing::Test {
 protected:
  explicit ReleaseFixture(std::size_t slowRate = 64 * 1024) : slowRate_(slowRate) {}

  void SetUp() override {
    ASSERT_TRUE(fs::exists(kUpdaterProgram)) << kUpdaterProgram << " is not built";
    fs::create_directories(release());
    fs::create_directories(client());
    clientProgram = PlaceClientProgram(client());
    nginx = std::make_unique<Nginx>(release(), temporary.path() / "nginx", slowRate_);
    ASSERT_TRUE(nginx->Start()) << nginx->ErrorText();
  }
  void TearDown() override { nginx.reset(); }

  fs::path release() const { return temporary.path() / "release"; }
  fs::path client() const { return temporary.path() / "client"; }

  std::string LaunchText(const std::string& manifestPath = "/update.xml") const {
    return "url=" + nginx->Url(manifestPath) + "&execute=" + clientProgram;
  }
  std::unique_ptr<ChildProcess> StartUpdater(const std::string& launchText, const std::string& outputName = "updater") {
    return std::make_unique<ChildProcess>(kUpdaterProgram, std::vector<std::string>{"--console", launchText}, client(),
                                          temporary.path() / (outputName + ".out"),
                                          temporary.path() / (outputName + ".err"));
  }
  UpdaterRun Finish(ChildProcess& updater, const std::string& outputName = "updater",
                    std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return FinishRun(updater, temporary.path() / (outputName + ".out"), temporary.path() / (outputName + ".err"),
                     limit);
  }
  UpdaterRun RunUpdater(const std::string& launchText) {
    auto updater = StartUpdater(launchText);
    return Finish(*updater);
  }

  // A `file` element; `extra` holds further attributes (unzip="YES").
  static std::string Entry(const std::string& name, const std::string& md5, std::size_t size,
                           const std::vector<std::string>& urls, const std::string& extra = "") {
    return FileElement({.name = name, .path = "", .size = size, .md5 = md5, .attributes = extra, .urls = urls});
  }
  void WriteManifest(const std::string& entries, const std::string& name = "update.xml") {
    WriteFile(release() / name, ManifestText(entries));
  }

  // The paths nginx was asked for, in order.
  std::vector<std::string> RequestedPaths() const {
    std::vector<std::string> paths;
    for (const NginxAccess& access : nginx->Accesses()) paths.push_back(access.path);
    return paths;
  }

  // Every regular file and link under `directory`, relative, sorted.
  static std::vector<std::string> FilesUnder(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(directory)) {
      if (!entry.is_directory() || entry.is_symlink()) names.push_back(fs::relative(entry.path(), directory).string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TemporaryDirectory temporary{"updater-e2e"};
  std::unique_ptr<Nginx> nginx;
  std::string clientProgram;  // the name execute= gives

 private:
  std::size_t slowRate_;
};

}  // namespace e2e

}  // namespace updater
