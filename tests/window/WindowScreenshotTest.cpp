// The update window on a real X server (a private Xvfb) in each language: a
// list of three files (one downloading, one waiting, one failed and
// selected), captured from the screen into
// <build>/screenshots/update_window_<language>.png for people to look at.
// Skipped when there is no display (tests/support/XvfbDisplay.h).
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "engine/text/TextCatalogue.h"
#include "tests/support/DownloadOrders.h"
#include "tests/support/ScreenCapture.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/XvfbUi.h"
#include "ui/PngCodec.h"
#include "window/UpdateDialog.h"

namespace updater {

// Sanitizer builds: SDL's X11 start-up opens a D-Bus connection that libdbus
// keeps until the process ends (tests/support/lsan-system-libraries.supp).
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

// Fills the update window with three hand-made tasks and compares the screen with the window's own
// surface, pixel by pixel. The server never answers the manifest request and the scheduler's start
// function does nothing, so the numbers on show stay as the test stored them. Capture repeats the
// comparison until it holds or the attempts run out, and Save writes the picture in both cases, so
// a failed run can be looked at too. These actions refuse everything, and the scheduler is ended
// without a hand-off.
class NoActions : public HandOffActions {
 public:
  bool ShowMessage(const std::string&, const std::string&) override { return false; }
  bool OpenAddress(const std::string&) override { return false; }
  bool NotifyRunningClient(const std::string&, std::uint32_t, std::uint32_t, std::uint32_t) override { return false; }
  Status StartClient(const std::string& program, const std::string&, StartFailure*) override {
    return SystemError(FileOperation::Start, program, EACCES, "refused");
  }
};

class WindowScreenshotTest : public XvfbUiTest, public testing::WithParamInterface<Language> {
 protected:
  void SetUp() override {
    XvfbUiTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it has to be
    // checked before going on here.
    if (IsSkipped() || HasFatalFailure()) return;
    directory_ = std::string(UPDATER_BINARY_DIR) + "/screenshots";
    std::filesystem::create_directories(directory_);
  }

  // The screen until it shows every pixel of `dialog` inside its shape (at
  // most about three seconds: the window is mapped and painted meanwhile).
  bool Capture(const UpdateDialog& dialog, RgbaPixels& screen) {
    for (int attempt = 0; attempt < 20; ++attempt) {
      // Events are handled before the pause to send out pending paints, and again after it to
      // answer what the X server sent meanwhile. After the last attempt the latest capture stays
      // in `screen` for Save.
      app().ProcessPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      app().ProcessPending();
      if (CaptureScreen(screen) && Shows(screen, dialog)) return true;
    }
    return false;
  }

  static bool Shows(const RgbaPixels& screen, const UpdateDialog& dialog) {
    const Rect r = dialog.rect();
    // A window reaching past the right or bottom edge could not be read in full from the capture,
    // so it counts as not shown, as does one without a size or shape.
    if (r.width() <= 0 || r.right > screen.width || r.bottom > screen.height || dialog.shape() == nullptr) {
      return false;
    }
    for (int y = 0; y < r.height(); ++y) {
      for (int x = 0; x < r.width(); ++x) {
        // Outside the shape the screen shows whatever lies behind the window, so those pixels
        // prove nothing.
        if (!dialog.shape()->Contains({x, y})) continue;
        // Only the low 24 bits hold colour to compare: 0xFF102030 and 0x00102030 count as equal.
        if ((screen.At(r.left + x, r.top + y) & 0xFFFFFF) != (dialog.surface().pixel(x, y) & 0xFFFFFF)) return false;
      }
    }
    return true;
  }

  // Cuts `area` out of the screen, so image pixel (0, 0) is the screen's (area.left, area.top). A
  // failed write is reported without ending the test, and the path is returned for the caller's
  // message.
  std::string Save(const RgbaPixels& screen, const Rect& area, const std::string& name) {
    Image image(area.width(), area.height());
    for (int y = 0; y < area.height(); ++y) {
      for (int x = 0; x < area.width(); ++x) image.pixel(x, y) = screen.At(area.left + x, area.top + y) & 0xFFFFFF;
    }
    const std::string path = directory_ + "/" + name;
    EXPECT_TRUE(SaveImagePng(image, path)) << path;
    return path;
  }

 private:
  std::string directory_;
};

TEST_P(WindowScreenshotTest, TheListShowsInTheLanguage) {
  const Language language = GetParam();
  TemporaryDirectory directory("window-shot");
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(directory.path());
  ScriptedHttpServer server;
  ScriptedHttpServer::Response silence;
  // The request stays open without even a response head, so no real manifest result can mix with
  // the events sent by hand below.
  silence.ending = ScriptedHttpServer::Ending::StallBeforeHead;
  server.Script("/update.xml", silence);

  RunSettings settings;
  settings.manifestUrls = {server.Url("/update.xml")};
  ClientSettings client;
  client.execute = "client.bin";
  client.language = language;
  NoActions actions;
  {
    UpdateDialog dialog(settings, client, "updater", &actions);
    // Set before the window is created, so that no task added later can begin a real transfer.
    dialog.updateScheduler().SetStartFunction([](DownloadTask*) {});
    ASSERT_TRUE(dialog.CreateDialog(WindowOptions{}));
    dialog.Show();
    app().ProcessPending();
    EXPECT_EQ(dialog.title(), Text(language, TextId::WindowTitle));

    // The first file stands at 2,304,000 of 5,120,000 bytes, which is 45%.
    const struct {
      const char* name;
      TaskReport report;
    } files[] = {{"client.exe", {DownloadState::Downloading, 5'120'000, 2'304'000, 312'000}},
                 {"data/pack01.pak", {DownloadState::Waiting, 48'200'000, 0, 0}},
                 {"res/ui.pak", {DownloadState::Error, 912'000, 0, 0}}};
    for (const auto& file : files) {
      auto task = std::make_unique<DownloadTask>(NamedOrder(file.name));
      // The size is known before the task joins the list; the rest of its report is stored once
      // the manifest events are through.
      task->progress().SetSize(file.report.size);
      dialog.updateScheduler().AddTask(std::move(task));
    }
    // These two events, in this order, play the part of the manifest that never arrives.
    dialog.updateScheduler().ManifestEvent(DownloadState::DownloadEnded);
    dialog.updateScheduler().ManifestEvent(DownloadState::Completed);
    app().ProcessPending();
    for (std::size_t i = 0; i < std::size(files); ++i) {
      // Relies on the pending list keeping the order in which the tasks were added.
      dialog.updateScheduler().pendingTasks().at(i)->progress().Store(files[i].report);
    }
    // Select the failed row: "retry" is enabled, as a player would see it.
    const Point row{200, 63 + 32 * 2 + 16};
    // The point's y is 63 + 64 + 16 = 143, the middle of the third 32-pixel row when the rows
    // begin at 63. Another file order or row height needs another point.
    app().InjectMouseMove(dialog, row);
    app().InjectMouseDown(dialog, row);
    app().InjectMouseUp(dialog, row);
    // The reports were written straight into the tasks, so the whole window is repainted before
    // its surface is compared.
    dialog.Invalidate();
    app().ProcessPending();

    RgbaPixels screen;
    // The result is kept and checked only after Save, so that the picture exists when the
    // comparison fails.
    const bool shown = Capture(dialog, screen);
    const std::string shot =
        Save(screen, dialog.rect(), "update_window_" + std::string(LanguageTag(language)) + ".png");
    EXPECT_TRUE(shown) << "the screen does not show what the window painted; see " << shot;
    EXPECT_TRUE(dialog.button(UpdateDialog::kRetryButton).IsEnabled());
    EXPECT_EQ(dialog.button(UpdateDialog::kRetryButton).text(), Text(language, TextId::ButtonRetry));
    // Ends the run while the dialog still exists, so that no client start is attempted.
    dialog.updateScheduler().EndWithoutHandOff();
  }
  std::filesystem::current_path(previous);
}

INSTANTIATE_TEST_SUITE_P(Languages, WindowScreenshotTest,
                         testing::Values(Language::ChineseSimplified, Language::English),
                         [](const testing::TestParamInfo<Language>& info) {
                           // Test names must be unique and made of letters and digits. Every
                           // language but English is called "Chinese" here, so a third one needs
                           // its own name.
                           return info.param == Language::English ? std::string("English") : std::string("Chinese");
                         });

}  // namespace

}  // namespace updater
