// The skinned dialog on a Windows desktop (under wine, the X display that
// scripts/test-windows gives): its rounded frame is the window's region
// (SetWindowRgn), and the corner layer is a layered window whose pixels are
// blended with their own alpha over the window below (UpdateLayeredWindow).
#include <windows.h>
#include <SDL.h>
#include <SDL_syswm.h>
// winuser.h's CreateDialog macro would rename SkinDialog::CreateDialog.
#undef CreateDialog

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <thread>

#include "skin/SkinDialog.h"
#include "tests/support/ScreenCapture.h"
#include "tests/support/XvfbUi.h"

namespace updater {

namespace {

constexpr std::uint32_t kBackground = 0x2060C0;
constexpr Rect kDialogRect{40, 40, 340, 190};

class SolidWindow : public Window {
 protected:
  void paint_event(Image& surface) override { surface.Fill(surface.clipBox(), kBackground); }
};

HWND HandleOf(const Window& window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window.native() == nullptr || SDL_GetWindowWMInfo(window.native(), &info) != SDL_TRUE) return nullptr;
  return info.info.win.window;
}

bool UnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

int Channel(std::uint32_t colour, int shift) { return static_cast<int>((colour >> shift) & 0xFF); }

bool Near(std::uint32_t a, std::uint32_t b, int tolerance) {
  for (int shift : {0, 8, 16})
    if (std::abs(Channel(a, shift) - Channel(b, shift)) > tolerance) return false;
  return true;
}

// `pixel` (0xAARRGGBB, not premultiplied) over the opaque `below`.
std::uint32_t Blend(std::uint32_t pixel, std::uint32_t below) {
  const int alpha = static_cast<int>(pixel >> 24);
  std::uint32_t out = 0;
  for (int shift : {0, 8, 16})
    out |=
        static_cast<std::uint32_t>((Channel(pixel, shift) * alpha + Channel(below, shift) * (255 - alpha) + 127) / 255)
        << shift;
  return out;
}

// A dialog shown over a solid window that covers the area around it.
class SkinDialogOnWindowsTest : public XvfbUiTest {
 protected:
  void SetUp() override {
    XvfbUiTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    WindowOptions below;
    below.rect = Rect::FromSize(0, 0, 400, 260);
    below.borderless = true;
    below.taskbar = false;
    ASSERT_TRUE(background_.Create(below));
    background_.Show();
    WindowOptions options;
    options.title = "自动更新";
    options.rect = kDialogRect;
    ASSERT_TRUE(dialog_.CreateDialog(options));
    dialog_.Show();
    app().ProcessPending();
  }
  void TearDown() override {
    dialog_.Destroy();
    background_.Destroy();
    XvfbUiTest::TearDown();
  }

  // Captures the screen until `done` accepts it (about three seconds).
  bool CaptureUntil(RgbaPixels& screen, const std::function<bool(const RgbaPixels&)>& done) {
    for (int attempt = 0; attempt < 30; ++attempt) {
      app().ProcessPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (CaptureScreen(screen) && done(screen)) return true;
    }
    return false;
  }

  SolidWindow background_;
  SkinDialog dialog_;
};

TEST_F(SkinDialogOnWindowsTest, TheRoundedFrameIsTheWindowRegion) {
  const Region* shape = dialog_.shape();
  ASSERT_NE(shape, nullptr);
  EXPECT_TRUE(dialog_.isShapeShown());
  const HRGN region = CreateRectRgn(0, 0, 0, 0);
  ASSERT_NE(GetWindowRgn(HandleOf(dialog_), region), ERROR) << "the dialog has no window region";
  std::ostringstream differences;
  int count = 0;
  for (int y = 0; y < kDialogRect.height(); ++y)
    for (int x = 0; x < kDialogRect.width(); ++x)
      if ((PtInRegion(region, x, y) != FALSE) != shape->Contains({x, y}) && count++ < 5)
        differences << " (" << x << ", " << y << ")";
  DeleteObject(region);
  EXPECT_EQ(count, 0) << "pixels where the window region and the skin's shape differ:" << differences.str();
  // The rounding cuts the corner pixel and keeps the one inside it.
  EXPECT_FALSE(shape->Contains({0, 0}));
  EXPECT_TRUE(shape->Contains({5, 5}));
}

// A resized dialog hands its layer an image of the new size: the layer must
// have that size by then, or the system keeps the old corners.
TEST_F(SkinDialogOnWindowsTest, TheCornerLayerFollowsAResize) {
  const Rect larger = Rect::FromSize(40, 40, 340, 200);
  dialog_.SetRect(larger);
  app().ProcessPending();
  const FrameLayerWindow& layer = dialog_.layerWindow();
  EXPECT_EQ(layer.rect(), larger);
  EXPECT_EQ(layer.shape(), nullptr) << "the layer fell back to a shape: its image did not fit the window";
  const Image& image = layer.layerImage();
  ASSERT_EQ(image.width(), larger.width());
  // An opaque corner pixel at the new bottom right shows on the screen.
  Point corner{-1, -1};
  for (const Rect& piece : FrameLayerWindow::CornerArea(image.width(), image.height()).rects())
    for (int y = piece.top; y < piece.bottom; ++y)
      for (int x = piece.left; x < piece.right; ++x)
        if (x > image.width() - 5 && y > image.height() - 5 && (image.pixel(x, y) >> 24) == 0xFF) corner = {x, y};
  ASSERT_GE(corner.x, 0) << "no opaque pixel in the bottom-right corner";
  const std::uint32_t colour = image.pixel(corner.x, corner.y) & 0xFFFFFF;
  RgbaPixels screen;
  EXPECT_TRUE(CaptureUntil(screen,
                           [&](const RgbaPixels& capture) {
                             return Near(capture.At(larger.left + corner.x, larger.top + corner.y), colour, 0);
                           }))
      << std::hex << "(" << corner.x << ", " << corner.y << ") shows 0x"
      << (screen.empty() ? 0 : screen.At(larger.left + corner.x, larger.top + corner.y) & 0xFFFFFF) << ", not 0x"
      << colour;
}

// The skin's own corners are opaque or clear; a layer given half-transparent
// red shows whether the system blends it over the window below.
TEST_F(SkinDialogOnWindowsTest, TheCornerLayerBlendsItsAlphaOverTheWindowBelow) {
  const HWND handle = HandleOf(dialog_.layerWindow());
  ASSERT_NE(handle, nullptr);
  EXPECT_NE(GetWindowLongPtrW(handle, GWL_EXSTYLE) & WS_EX_LAYERED, 0);
  EXPECT_EQ(dialog_.layerWindow().shape(), nullptr) << "a layered layer needs no shape";

  SolidWindow owner;
  WindowOptions options;
  options.rect = Rect::FromSize(60, 200, 120, 50);
  options.borderless = true;
  options.taskbar = false;
  ASSERT_TRUE(owner.Create(options));
  owner.SetShape(Region::RoundRect(121, 51, 5, 5));
  FrameLayerWindow layer;
  ASSERT_TRUE(layer.CreateLayer(owner));
  owner.Show();
  layer.Show();
  Image image(120, 50);
  constexpr std::uint32_t kHalfRed = 0x80FF0000;
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 120; ++x) image.pixel(x, y) = kHalfRed;
  layer.UpdateLayer(image);
  ASSERT_NE(GetWindowLongPtrW(HandleOf(layer), GWL_EXSTYLE) & WS_EX_LAYERED, 0);

  const std::uint32_t expected = Blend(kHalfRed, kBackground);
  RgbaPixels screen;
  const bool blended = CaptureUntil(screen, [&](const RgbaPixels& capture) {
    return Near(capture.At(60, 200), expected, 3) && Near(capture.At(2, 2), kBackground, 0);
  });
  const std::uint32_t seen = screen.empty() ? 0 : screen.At(60, 200) & 0xFFFFFF;
  // Wine on an X display without a compositor puts the layer's premultiplied
  // pixels on the screen as they are: over black, not over the window below.
  if (!blended && UnderWine() && Near(seen, Blend(kHalfRed, 0), 3)) {
    GTEST_SKIP() << std::hex << "wine on an X display without a compositor (xcompmgr) shows the layered corner pixel 0x"
                 << kHalfRed << " as 0x" << seen
                 << " (premultiplied, over black), not blended over the window below (0x" << expected << ")";
  }
  EXPECT_TRUE(blended) << std::hex << "the corner pixel shows as 0x" << seen << ", expected 0x" << expected;
  layer.Destroy();
}

}  // namespace

}  // namespace updater
