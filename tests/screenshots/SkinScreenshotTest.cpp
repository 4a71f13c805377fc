// The skin's windows on a real X server (a private Xvfb): a skinned dialog
// with list content and its buttons, a row of skin buttons in each state, and
// the loading panel. The screen is captured from the root window; every
// window must show on the screen exactly what it painted, the dialog clipped
// to its rounded shape with the layer filling in the corner pixels. The
// captures are kept in <build>/screenshots/ for people to look at.
// Skipped when there is no display (tests/support/XvfbDisplay.h).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "skin/LoadingPanel.h"
#include "skin/PngImage.h"
#include "skin/SkinBitmap.h"
#include "skin/SkinButton.h"
#include "skin/SkinDialog.h"
#include "tests/support/ScreenCapture.h"
#include "tests/support/XvfbUi.h"
#include "ui/Application.h"
#include "ui/Font.h"
#include "ui/PngCodec.h"

namespace updater {

// Sanitizer builds: SDL's X11 start-up opens a D-Bus connection that libdbus
// keeps until the process ends (tests/support/lsan-system-libraries.supp).
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

constexpr std::uint32_t kDesktopColour = 0x3A6EA5;
constexpr std::uint32_t kContentColour = 0xF4F4F6;

// The screen behind everything.
class Desktop : public Window {
 protected:
  void paint_event(Image& surface) override { surface.Fill(surface.clipBox(), kDesktopColour); }
};

// A skin button whose hover, fade and press can be set for the picture.
class PosedButton : public SkinButton {
 public:
  bool posedPressed = false;
  void PoseFade(std::uint16_t level) {
    hover = level > 0;
    fadeLevel = level;
    Invalidate();
  }

 protected:
  void paint_event(Image& surface) override { DrawItem(surface, posedPressed || IsPressed(), !IsEnabled()); }
};

struct SampleRow {
  const char* name;
  unsigned long long size;
  unsigned long long done;
  const char* state;
  bool downloading;
  unsigned speed;
};

// A skinned dialog showing a file list the way the update window does.
class SampleDialog : public SkinDialog {
 public:
  SampleDialog() : SkinDialog(DialogStyle{true, false, false}) {}

  void AddButtons() {
    const int w = width();
    const int h = height();
    previous.SetImages(216, false);
    next.SetImages(215, false);
    previous.Create(*this, 1065, Rect::FromSize(10, h - 33, 0, 0));
    next.Create(*this, 1067, Rect::FromSize(10 + 23 + 5, h - 33, 0, 0));
    cancelAll.Create(*this, 2, Rect::FromSize(w - marginRight - 62 - 8, h - 35, 0, 0), "全部取消");
    cancelUpdate.Create(*this, 1012, Rect::FromSize(w - marginRight - 2 * 62 - 18, h - 35, 0, 0), "取消更新");
    retry.Create(*this, 1013, Rect::FromSize(w - marginRight - 3 * 62 - 28, h - 35, 0, 0), "再次重试");
    previous.Enable(false);
    next.Enable(false);
    retry.Enable(false);
  }

  SkinButton previous;
  SkinButton next;
  SkinButton cancelAll;
  SkinButton cancelUpdate;
  SkinButton retry;

 protected:
  void DrawClient(Image& surface, int width, int height) override {
    const int left = marginLeft;
    const int top = marginTop;
    surface.Fill({left, top, width - marginRight, height - marginBottom}, kContentColour);
    SkinBitmap rows;
    PngImage bar;
    if (!rows.LoadFromResource(213) || !bar.LoadFromResource("DOWN_LOAD_SCALE")) return;
    const int rowWidth = rows.GetWidth();
    const int rowHeight = rows.GetHeight() / 5;
    const int barWidth = bar.GetWidth();
    const int barHeight = bar.GetHeight() / 2;
    const int x0 = left + 5;
    rows.BitBlt(surface, x0, top + 5, rowWidth, rowHeight, 0, 0);
    const SampleRow sample[] = {
        {"client.exe", 5120000, 2304000, "正在下载", true, 312000},
        {"data/pack01.pak", 48200000, 0, "等待下载", false, 0},
        {"res/interface.pak", 912000, 912000, "完成安装", false, 0},
    };
    const unsigned centred =
        TextFormat::Center | TextFormat::VCenter | TextFormat::SingleLine | TextFormat::EndEllipsis;
    for (int p = 0; p < 3; ++p) {
      const int y = top + 5 + (p + 1) * rowHeight;
      const int strip = p == 1 ? 4 : (p % 2 == 1 ? 1 : 2);
      rows.BitBlt(surface, x0, y, rowWidth, rowHeight, 0, strip * rowHeight);
      const SampleRow& row = sample[p];
      font.DrawText(surface, row.name, {x0, y, x0 + 84, y + 30}, 0, centred);
      font.DrawText(surface, std::to_string(row.size / 1000) + " KB", {x0 + 84, y, x0 + 164, y + 30}, 0, centred);
      const unsigned long long percent = row.size == 0 ? 0 : row.done * 100 / row.size;
      bar.DrawPart(surface, x0 + 168, y + 8, barWidth, barHeight, 0, 0);
      bar.DrawPart(surface, x0 + 168, y + 8, static_cast<int>(barWidth * percent / 100), barHeight, 0, barHeight);
      font.DrawTextAt(surface, std::to_string(percent) + "% " + row.state, {x0 + 315, y + 8}, 0);
      if (row.downloading)
        font.DrawText(surface, std::to_string(row.speed / 1000) + " KB/S", {x0 + 398, y, x0 + 483, y + 30}, 0, centred);
    }
    rows.BitBlt(surface, x0, top + 5 + 4 * rowHeight, rowWidth, 1, 0, 0);
  }

 private:
  Font font;
};

class SkinScreenshotTest : public XvfbUiTest {
 protected:
  void SetUp() override {
    XvfbUiTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    directory_ = std::string(UPDATER_BINARY_DIR) + "/screenshots";
    std::filesystem::create_directories(directory_);
  }

  // Captures the root window until `matches` accepts the capture (at most
  // about three seconds: the windows are mapped and painted meanwhile).
  bool CaptureUntil(RgbaPixels& screen, const std::function<bool(const RgbaPixels&)>& matches) {
    for (int attempt = 0; attempt < 20; ++attempt) {
      app().ProcessPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      app().ProcessPending();
      if (CaptureScreen(screen) && matches(screen)) return true;
    }
    return false;
  }

  static std::uint32_t At(const RgbaPixels& screen, int x, int y) { return screen.At(x, y) & 0xFFFFFF; }

  // Every pixel of `window` on the screen is the window's own.
  static bool ShowsWindow(const RgbaPixels& screen, const Window& window) {
    const Rect r = window.rect();
    for (int y = 0; y < r.height(); ++y)
      for (int x = 0; x < r.width(); ++x)
        if (At(screen, r.left + x, r.top + y) != (window.surface().pixel(x, y) & 0xFFFFFF)) return false;
    return true;
  }

  // The dialog's rectangle on the screen: its own pixels inside its shape,
  // the layer's image where the layer's shape is, the desktop elsewhere. A
  // layered layer (Windows) has no shape: its corner pixels show blended
  // with their alpha over the desktop (the skin's are opaque or clear).
  static bool ShowsShapedDialog(const RgbaPixels& screen, const SkinDialog& dialog) {
    const Rect r = dialog.rect();
    const FrameLayerWindow& layer = dialog.layerWindow();
    if (dialog.shape() == nullptr) return false;
    const Region corners =
        layer.shape() != nullptr ? *layer.shape() : FrameLayerWindow::CornerArea(r.width(), r.height());
    for (int y = 0; y < r.height(); ++y)
      for (int x = 0; x < r.width(); ++x) {
        std::uint32_t expected = kDesktopColour;
        if (dialog.shape()->Contains({x, y})) {
          expected = dialog.surface().pixel(x, y) & 0xFFFFFF;
        } else if (corners.Contains({x, y}) &&
                   (layer.shape() != nullptr || (layer.layerImage().pixel(x, y) >> 24) != 0)) {
          expected = layer.layerImage().pixel(x, y) & 0xFFFFFF;
        }
        if (At(screen, r.left + x, r.top + y) != expected) return false;
      }
    return true;
  }

  // Saves the part of the screen around `area`, `margin` pixels wider on
  // every side.
  std::string SaveCrop(const RgbaPixels& screen, const Rect& area, int margin, const char* name) {
    const Rect crop = Rect{area.left - margin, area.top - margin, area.right + margin, area.bottom + margin}.Intersect(
        {0, 0, screen.width, screen.height});
    Image image(crop.width(), crop.height());
    for (int y = 0; y < crop.height(); ++y)
      for (int x = 0; x < crop.width(); ++x) image.pixel(x, y) = At(screen, crop.left + x, crop.top + y);
    const std::string path = directory_ + "/" + name;
    EXPECT_TRUE(SaveImagePng(image, path)) << path;
    return path;
  }

 private:
  std::string directory_;
};

TEST_F(SkinScreenshotTest, SkinnedDialogButtonsAndLoadingPanel) {
  Desktop desktop;
  WindowOptions desktopOptions;
  desktopOptions.rect = Rect::FromSize(0, 0, 1024, 768);
  desktopOptions.taskbar = false;
  ASSERT_TRUE(desktop.Create(desktopOptions));
  desktop.Show();

  SampleDialog dialog;
  WindowOptions dialogOptions;
  dialogOptions.title = "自动更新";
  dialogOptions.rect = Rect::FromSize(40, 40, 496, 201);
  ASSERT_TRUE(dialog.CreateDialog(dialogOptions));
  dialog.AddButtons();
  dialog.Show();

  // A row of buttons: normal, hover, half-way into the hover fade, pressed,
  // disabled, and the two page arrows.
  Desktop strip;
  WindowOptions stripOptions;
  stripOptions.rect = Rect::FromSize(40, 300, 410, 44);
  stripOptions.taskbar = false;
  ASSERT_TRUE(strip.Create(stripOptions));
  PosedButton buttons[5];
  const char* captions[5] = {"全部取消", "取消更新", "再次重试", "全部取消", "取消更新"};
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(buttons[i].Create(strip, 100 + i, Rect::FromSize(8 + i * 70, 8, 0, 0), captions[i]));
  buttons[1].PoseFade(8);
  buttons[2].PoseFade(4);
  buttons[3].posedPressed = true;
  buttons[4].Enable(false);
  PosedButton previous;
  PosedButton next;
  previous.SetImages(216, false);
  next.SetImages(215, false);
  ASSERT_TRUE(previous.Create(strip, 110, Rect::FromSize(8 + 5 * 70, 10, 0, 0)));
  ASSERT_TRUE(next.Create(strip, 111, Rect::FromSize(8 + 5 * 70 + 28, 10, 0, 0)));
  next.Enable(false);
  strip.Show();

  LoadingPanel panel;
  ASSERT_TRUE(panel.CreatePanel(nullptr));
  panel.Move(600, 300);
  panel.ShowText("正在检测更新...");

  RgbaPixels screen;
  const bool shown = CaptureUntil(screen, [&](const RgbaPixels& capture) {
    return ShowsShapedDialog(capture, dialog) && ShowsWindow(capture, strip) && ShowsWindow(capture, panel);
  });
  const std::string dialogShot = SaveCrop(screen, dialog.rect(), 12, "skin_dialog.png");
  const std::string buttonsShot = SaveCrop(screen, strip.rect(), 0, "skin_buttons.png");
  const std::string panelShot = SaveCrop(screen, panel.rect(), 12, "loading_panel.png");
  ASSERT_TRUE(shown) << "the screen does not show what the windows painted; see " << dialogShot << ", " << buttonsShot
                     << " and " << panelShot;
  EXPECT_TRUE(dialog.isShapeShown());
  // The rounded corner: the top-left pixel is the desktop's.
  EXPECT_EQ(At(screen, 40, 40), kDesktopColour);
  EXPECT_NE(At(screen, 41, 41), kDesktopColour);

  // Moving the dialog takes the layer along.
  dialog.Move(60, 420);
  ASSERT_TRUE(CaptureUntil(screen, [&](const RgbaPixels& capture) { return ShowsShapedDialog(capture, dialog); }));
  EXPECT_EQ(dialog.layerWindow().rect(), dialog.rect());
}

}  // namespace

}  // namespace updater
