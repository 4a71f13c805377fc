// Whole runs of the update window with real manifest and download tasks on
// their own threads, against a scripted server on 127.0.0.1, on SDL's dummy
// driver; only the hand-off's desktop actions are stood in.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Digest.h"
#include "tests/support/FileContents.h"
#include "tests/support/HeadlessUi.h"
#include "tests/support/ManifestText.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TemporaryDirectory.h"
#include "ui/Application.h"
#include "window/UpdateDialog.h"

namespace updater {

namespace {

namespace fs = std::filesystem;
using Response = ScriptedHttpServer::Response;

// Drives the real update window against the scripted server and judges a run by what it leaves
// behind: files in the working directory, the scheduler's counts and the recorded client starts.
// The fixture moves the process into a temporary directory, because the downloads and the checks
// use relative names. A test scripts the server first, then opens the dialog and hands control to
// RunModal or pumps the events itself.
class StartRecorder : public HandOffActions {
 public:
  bool ShowMessage(const std::string&, const std::string&) override { return false; }
  bool OpenAddress(const std::string&) override { return false; }
  bool NotifyRunningClient(const std::string&, std::uint32_t, std::uint32_t, std::uint32_t) override { return false; }
  Status StartClient(const std::string& program, const std::string&, StartFailure*) override {
    starts.push_back(program);
    return Status();
  }
  std::vector<std::string> starts;
};

// Repeatable pseudo-random bytes: the same start gives the same content, and unsigned overflow
// simply wraps. Bits 16 to 23 of each step are used, as the low bits of such a generator repeat
// quickly. With start 1 the first step gives 1103527590, which shifted by 16 is 16838, so the
// first byte is 0xC6.
std::string Noise(std::size_t size, unsigned start) {
  std::string bytes(size, '\0');
  for (char& byte : bytes) {
    start = start * 1103515245u + 12345u;
    byte = static_cast<char>(start >> 16);
  }
  return bytes;
}

class WindowRunTest : public HeadlessUiTest {
 protected:
  void SetUp() override {
    HeadlessUiTest::SetUp();
    previous_ = fs::current_path();
    fs::current_path(directory_.path());
    // The hand-off needs an existing client program, otherwise it would report a missing client
    // instead of starting one.
    std::ofstream("Client.bin") << "client";
    client.execute = "Client.bin";
    settings.manifestUrls = {server.Url("/update.xml")};
  }
  void TearDown() override {
    // The dialog goes first, so that its download threads have ended before the working directory
    // changes under their relative file names.
    dialog.reset();
    fs::current_path(previous_);
    HeadlessUiTest::TearDown();
  }

  // Size and digest are taken from the content itself. The body is not scripted here: the test
  // must serve the same bytes under "/" + name.
  std::string Entry(const std::string& name, const std::string& content) {
    return FileElement(
        {.name = name, .path = "", .size = content.size(), .md5 = DigestOf(content), .urls = {server.Url("/" + name)}});
  }
  void ServeManifest(const std::string& entries) { server.Script("/update.xml", Response::Ok(ManifestText(entries))); }
  void OpenDialog() {
    dialog = std::make_unique<UpdateDialog>(settings, client, "updater", &actions);
    ASSERT_TRUE(dialog->CreateDialog(WindowOptions{}));
    dialog->Show();
  }

  ScriptedHttpServer server;
  RunSettings settings;
  ClientSettings client;
  StartRecorder actions;
  std::unique_ptr<UpdateDialog> dialog;

 private:
  fs::path previous_;
  TemporaryDirectory directory_{"window-run"};
};

TEST_F(WindowRunTest, UpdatesTheFilesAndStartsTheClient) {
  const std::string a = Noise(300'000, 1);
  const std::string b = "second file";
  server.Script("/a.bin", Response::Ok(a));
  server.Script("/b.txt", Response::Ok(b));
  ServeManifest(Entry("a.bin", a) + Entry("b.txt", b));
  OpenDialog();

  // A finished update closes the window with the same command as a cancelled one, so only the
  // checks below tell the two apart.
  EXPECT_EQ(app().RunModal(*dialog), kCancelCommand);
  EXPECT_EQ(ReadFile("a.bin"), a);
  EXPECT_EQ(ReadFile("b.txt"), b);
  EXPECT_EQ(dialog->updateScheduler().completedCount(), 2u);
  EXPECT_TRUE(dialog->updateScheduler().pendingTasks().empty());
  ASSERT_EQ(actions.starts.size(), 1u);
  EXPECT_EQ(actions.starts[0], fs::current_path().generic_string() + "/Client.bin");
}

TEST_F(WindowRunTest, CancelAllWhileDownloadingStopsAndWaitsForTheDownloads) {
  const std::string big = Noise(200'000, 2);
  Response stalled = Response::Ok(big);
  stalled.ending = ScriptedHttpServer::Ending::Stall;
  stalled.endAfterBytes = 50'000;
  server.Script("/big.bin", stalled);
  ServeManifest(Entry("big.bin", big));
  OpenDialog();

  // Runs the window until the download has received its first bytes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The list may still be empty while the manifest is on its way. 50,000 bytes is all the server
  // sends before it stalls, so the condition also means that the whole prefix has arrived.
  auto receiving = [&] {
    const auto& tasks = dialog->updateScheduler().pendingTasks();
    return !tasks.empty() && tasks[0]->progress().bytesDone() >= 50'000;
  };
  while (!receiving() && std::chrono::steady_clock::now() < deadline) {
    app().ProcessPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(receiving());
  EXPECT_FALSE(dialog->isStatusShown());

  // The command is given before the modal loop begins, and RunModal must still return with it.
  dialog->SendCommand(kCancelCommand);
  EXPECT_EQ(app().RunModal(*dialog), kCancelCommand);
  dialog.reset();  // cancels the stalled transfer and waits for its thread
  EXPECT_TRUE(actions.starts.empty());
  EXPECT_FALSE(fs::exists("big.bin"));
  // The partial file keeps exactly the bytes received, and the final name never appears.
  EXPECT_EQ(ReadFile("big.bin.dcw"), big.substr(0, 50'000));
}

}  // namespace

}  // namespace updater
