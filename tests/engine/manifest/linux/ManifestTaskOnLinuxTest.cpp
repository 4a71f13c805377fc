// The manifest task's case that only Linux can run: permission bits and a
// symbolic link.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/manifest/ManifestTask.h"
#include "tests/engine/manifest/ManifestTaskFixture.h"
#include "tests/support/Digest.h"

namespace updater {

namespace {

namespace fs = std::filesystem;

// A file that is current is not fetched, but still gets the mode the release
// gives it (an older updater installed everything 0644); without a mode it
// keeps its own, and a link is never followed to change what it points at.
TEST_F(ManifestTaskTest, CurrentFilesGetTheManifestsModeWithoutAFetch) {
  WriteFile("client.bin", "program");
  WriteFile("keep.txt", "text");
  fs::permissions(fs::path(client_) / "keep.txt", fs::perms(0600));
  WriteFile("outside/target.txt", "text");
  fs::permissions(fs::path(client_) / "outside/target.txt", fs::perms(0600));
  fs::create_symlink(fs::path(client_) / "outside/target.txt", fs::path(client_) / "link.txt");
  const auto calls = RunWithManifest("<file name='client.bin' md5='" + DigestOf("program") +
                                     "' mode='755'/>"
                                     "<file name='keep.txt' md5='" +
                                     DigestOf("text") +
                                     "'/>"
                                     "<file name='link.txt' md5='" +
                                     DigestOf("text") + "' mode='777'/>");
  // The link is replaced by the fetched file, never followed; the fetched
  // file will not be writable by others.
  EXPECT_EQ(calls, Calls({"event 3", "event 5", "log 文件link.txt 的权限777 允许组或其他用户写入，按755 安装！",
                          "task link.txt"}));
  const auto modeOf = [&](const std::string& name) {
    return static_cast<unsigned>(fs::symlink_status(fs::path(client_) / name).permissions());
  };
  EXPECT_EQ(modeOf("client.bin"), 0755u);
  EXPECT_EQ(modeOf("keep.txt"), 0600u);
  EXPECT_EQ(modeOf("outside/target.txt"), 0600u);
}

}  // namespace

}  // namespace updater
