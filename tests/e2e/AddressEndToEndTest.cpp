// The built updater against nginx with addresses as operators write them: a
// login inside the address (sent, never shown), a hand-written space, and
// bodies sent without a length for entries whose listed size is wrong.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/ReleaseFixture.h"

namespace updater {

namespace {

using namespace e2e;

class AddressEndToEndTest : public ReleaseFixture {
 protected:
  std::string UpdateLog() const { return fs::exists(client() / "update.log") ? ReadFile(client() / "update.log") : ""; }
  // nginx's address of `path` with a login in it.
  std::string WithLogin(const std::string& path) const {
    return "http://player:s3cret@127.0.0.1:" + std::to_string(nginx->port()) + path;
  }
};

// A password inside an address (the launch text's and the manifest's) goes
// out with the request and nowhere else: update.log and the console show the
// address as "player:***@".
TEST_F(AddressEndToEndTest, APasswordInAnAddressIsSentButNeverShown) {
  WriteFile(release() / "a.txt", "new a");
  WriteManifest(Entry("a.txt", DigestOf("new a"), 5, {WithLogin("/missing/a.txt"), WithLogin("/a.txt")}));
  const UpdaterRun run =
      RunUpdater("url=" + WithLogin("/none.xml") + "|" + WithLogin("/update.xml") + "&execute=" + clientProgram);
  ASSERT_EQ(run.status, 0) << run.Describe();
  EXPECT_EQ(ReadFile(client() / "a.txt"), "new a");

  const std::string log = UpdateLog();
  const std::string shown = "http://player:***@127.0.0.1:" + std::to_string(nginx->port());
  EXPECT_NE(log.find("下载文件" + shown + "/none.xml 失败，返回状态404 ！"), std::string::npos) << log;
  EXPECT_NE(log.find("下载文件" + shown + "/missing/a.txt 失败，返回状态404 ！"), std::string::npos) << log;
  for (const std::string& text : {log, run.out, run.err}) EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  EXPECT_NE(run.err.find(shown + "/missing/a.txt"), std::string::npos) << run.Describe();
  // nginx logs the user of each request: the login went out with all four.
  std::size_t withUser = 0;
  for (std::size_t at = nginx->AccessLog().find(" - player ["); at != std::string::npos;
       at = nginx->AccessLog().find(" - player [", at + 1)) {
    ++withUser;
  }
  EXPECT_EQ(withUser, 4u) << nginx->AccessLog();
}

// A hand-written address with spaces is fetched, encoded as the request
// needs; the file keeps its name.
TEST_F(AddressEndToEndTest, AnAddressWithSpacesIsFetched) {
  fs::create_directories(release() / "new data");
  WriteFile(release() / "new data" / "my file.txt", "spaced");
  WriteManifest(Entry("my file.txt", DigestOf("spaced"), 6, {nginx->Url("/new data/my file.txt")}));
  const UpdaterRun run = RunUpdater(LaunchText());
  ASSERT_EQ(run.status, 0) << run.Describe();
  EXPECT_EQ(ReadFile(client() / "my file.txt"), "spaced");
  EXPECT_EQ(RequestedPaths(), (std::vector<std::string>{"/update.xml", "/new%20data/my%20file.txt"}));
}

// Without a Content-Length an unsigned manifest's size binds nothing: a body
// longer or shorter than listed is judged by its digest, on the first run and
// every later one (nothing left behind that a later run trips over).
TEST_F(AddressEndToEndTest, ABodyWithoutALengthIsJudgedByItsDigestNotTheListedSize) {
  const std::string longer = NoiseBytes(5000, 3);
  const std::string shorter = NoiseBytes(700, 4);
  WriteFile(release() / "longer.bin", longer);
  WriteFile(release() / "shorter.bin", shorter);
  WriteManifest(Entry("longer.bin", DigestOf(longer), 1000, {nginx->Url("/chunked/longer.bin")}) +
                Entry("shorter.bin", DigestOf(shorter), 1000, {nginx->Url("/chunked/shorter.bin")}));
  const UpdaterRun run = RunUpdater(LaunchText());
  ASSERT_EQ(run.status, 0) << run.Describe();
  EXPECT_EQ(ReadFile(client() / "longer.bin"), longer);
  EXPECT_EQ(ReadFile(client() / "shorter.bin"), shorter);
  EXPECT_EQ(UpdateLog(), "");
  const UpdaterRun again = RunUpdater(LaunchText());
  EXPECT_EQ(again.status, 0) << again.Describe();
  EXPECT_EQ(UpdateLog(), "");
  for (const std::string& name : FilesUnder(client())) EXPECT_EQ(name.find(".dcw"), std::string::npos) << name;
}

}  // namespace

}  // namespace updater
