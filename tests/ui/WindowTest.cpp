/*
 * Checks window behaviour on a headless display: painting, keys, mouse, geometry, ownership, focus
 * and title. Input is injected through the application and handed out by ProcessPending, after
 * which the entries a RecordingWindow collected are compared as a whole. Painting is checked
 * twice, in the window's own image and in the surface SDL holds, since a paint must also be passed
 * on to be seen. Calls such as Show and SetClientSize add entries too, so tests clear the list
 * before the part they examine.
 */
#include "ui/Window.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/HeadlessUi.h"
#include "tests/ui/Recorders.h"
#include "ui/Application.h"
#include "ui/Region.h"

namespace updater {

namespace {

using Events = std::vector<std::string>;
using WindowTest = HeadlessUiTest;

// The pixel the display holds for the window, read back from SDL's window
// surface, as 0xRRGGBB.
std::uint32_t ShownPixel(Window& window, int x, int y) {
  SDL_Surface* surface = SDL_GetWindowSurface(window.native());
  // The top byte is set, so this value cannot equal a 24-bit colour and the comparison fails.
  if (surface == nullptr) return 0xDEADBEEF;
  Uint32 raw = 0;
  SDL_LockSurface(surface);
  // The pitch is the length of a row in bytes and may exceed 4 * width, so the row offset uses it.
  // Pixels are taken as four bytes wide: (12, 7) starts at 7 * pitch + 48.
  std::memcpy(&raw, static_cast<Uint8*>(surface->pixels) + y * surface->pitch + x * 4, 4);
  SDL_UnlockSurface(surface);
  Uint8 r = 0, g = 0, b = 0;
  // The channel order depends on the surface format, so SDL unpacks the raw value.
  SDL_GetRGB(raw, surface->format, &r, &g, &b);
  return (static_cast<std::uint32_t>(r) << 16) | (g << 8) | b;
}

TEST_F(WindowTest, PaintEventProducesTheImageTheWindowShows) {
  RecordingWindow window;
  ASSERT_TRUE(window.CreateAt(Rect::FromSize(100, 100, 40, 30)));
  window.painter = [](Image& surface) {
    surface.Fill({0, 0, 40, 30}, 0x102030);
    surface.Fill({10, 5, 20, 15}, 0xFF8000);
  };
  window.Show();
  app().ProcessPending();
  const Image& image = window.surface();
  ASSERT_EQ(image.width(), 40);
  ASSERT_EQ(image.height(), 30);
  // The top byte is masked off, as only the colour matters here.
  EXPECT_EQ(image.pixel(0, 0) & 0xFFFFFF, 0x102030u);
  EXPECT_EQ(image.pixel(12, 7) & 0xFFFFFF, 0xFF8000u);
  EXPECT_EQ(ShownPixel(window, 0, 0), 0x102030u);
  EXPECT_EQ(ShownPixel(window, 12, 7), 0xFF8000u);
  EXPECT_EQ(ShownPixel(window, 39, 29), 0x102030u);
}

TEST_F(WindowTest, InvalidatingAnAreaRepaintsOnlyThatArea) {
  RecordingWindow window;
  ASSERT_TRUE(window.CreateAt({0, 0, 20, 20}));
  std::uint32_t colour = 0x111111;
  // The painter always fills the whole window, so anything that keeps its old colour was held back
  // by the window and not by the painter. It reads colour by reference and follows later changes.
  window.painter = [&](Image& surface) { surface.Fill({0, 0, 20, 20}, colour); };
  window.Show();
  app().ProcessPending();
  colour = 0x222222;
  // Paints and shows at once, without a turn of the loop. The right and bottom edges are outside:
  // (9, 9) changes, (10, 10) does not.
  window.RedrawNow({5, 5, 10, 10});
  EXPECT_EQ(window.surface().pixel(5, 5) & 0xFFFFFF, 0x222222u);
  EXPECT_EQ(window.surface().pixel(9, 9) & 0xFFFFFF, 0x222222u);
  EXPECT_EQ(window.surface().pixel(10, 10) & 0xFFFFFF, 0x111111u);
  EXPECT_EQ(ShownPixel(window, 4, 4), 0x111111u);
  EXPECT_EQ(ShownPixel(window, 5, 5), 0x222222u);
  // A hidden window is not painted by the loop, but is once shown again.
  window.Hide();
  colour = 0x333333;
  // The request outlives the hidden time: nothing is painted until Show, then the whole window is.
  window.Invalidate();
  app().ProcessPending();
  EXPECT_EQ(window.surface().pixel(0, 0) & 0xFFFFFF, 0x111111u);
  window.Show();
  app().ProcessPending();
  EXPECT_EQ(window.surface().pixel(0, 0) & 0xFFFFFF, 0x333333u);
}

TEST_F(WindowTest, KeysNotDiscardedBecomeOkAndCancelCommands) {
  struct Case {
    int key;
    bool discard;
    Events expected;
  };
  // The key is always recorded first. If it is not discarded, Escape adds command 2 and Enter
  // command 1 within the same ProcessPending; other keys such as 'a' add nothing.
  const Case cases[] = {
      {Key::Escape, true, {"key 27"}},
      {Key::Enter, true, {"key 13"}},
      {Key::Escape, false, {"key 27", "command 2"}},
      {Key::Enter, false, {"key 13", "command 1"}},
      {'a', false, {"key 97"}},
  };
  RecordingWindow window;
  ASSERT_TRUE(window.CreateAt({0, 0, 20, 20}));
  for (const Case& c : cases) {
    window.Clear();
    window.discardKeys = c.discard;
    app().InjectKeyDown(window, c.key);
    app().ProcessPending();
    EXPECT_EQ(window.events, c.expected) << "key " << c.key << " discard " << c.discard;
  }
}

TEST_F(WindowTest, CloseRequestsBecomeTheCancelCommand) {
  RecordingWindow window;
  ASSERT_TRUE(window.CreateAt({0, 0, 20, 20}));
  // The injected and the posted request each give one command. Neither destroys the window, as no
  // "destroy" entry follows; closing is left to whoever handles the command.
  app().InjectCloseRequest(window);
  window.PostCloseRequest();
  app().ProcessPending();
  EXPECT_EQ(window.events, (Events{"command 2", "command 2"}));
}

TEST_F(WindowTest, MouseEventsAndLeave) {
  RecordingWindow window;
  ASSERT_TRUE(window.CreateAt({0, 0, 50, 50}));
  window.Show();
  app().InjectMouseMove(window, {3, 4});
  app().InjectMouseDown(window, {3, 4});
  app().InjectMouseUp(window, {3, 4});
  // The last argument is the click count: the second press arrives as "double" in place of "down",
  // and its release is a plain "up".
  app().InjectMouseDown(window, {3, 4}, 2);
  app().InjectMouseUp(window, {3, 4});
  app().InjectMouseLeave(window);
  app().InjectMouseLeave(window);  // once only
  app().ProcessPending();
  EXPECT_EQ(window.events, (Events{"shown", "move 3,4", "down 3,4", "up 3,4", "double 3,4", "up 3,4", "leave"}));
  EXPECT_FALSE(window.pointerPosition().has_value());
  // Cursors are compared by address, so this must be the application's own arrow object.
  EXPECT_EQ(app().currentCursor(), &app().arrowCursor());
}

TEST_F(WindowTest, CapturedMouseFollowsOutsideAndLeavesOnRelease) {
  RecordingWindow window;
  ASSERT_TRUE(window.CreateAt({0, 0, 50, 50}));
  window.Show();
  app().InjectMouseMove(window, {10, 10});
  // The first move must be delivered before the capture, so that the pointer is known to be inside
  // and Clear removes its entry.
  app().ProcessPending();
  window.CaptureMouse();
  window.Clear();
  // Client coordinates may be negative or lie past the 50 x 50 area while the mouse is captured.
  app().InjectMouseMove(window, {80, -5});
  app().InjectMouseLeave(window);
  app().ProcessPending();
  EXPECT_EQ(window.events, (Events{"move 80,-5"}));  // the leave waits for the release
  window.ReleaseMouse();
  // Without the capture, an outside position is no longer reported as a move; the window only gets
  // the leave that was held back.
  app().InjectMouseMove(window, {90, -5});
  app().ProcessPending();
  EXPECT_EQ(window.events, (Events{"move 80,-5", "leave"}));
}

TEST_F(WindowTest, PressesOnTheCaptionOrOutsideTheShapeAreNotDelivered) {
  RecordingWindow window;
  ASSERT_TRUE(window.CreateAt({0, 0, 50, 50}));
  window.Show();
  window.Clear();
  window.area = HitArea::Caption;
  app().InjectMouseDown(window, {10, 10});
  app().ProcessPending();
  EXPECT_TRUE(window.events.empty());
  window.area = HitArea::Client;
  // One more than the 50 x 50 client size, because the last column and row given to RoundRect stay
  // outside the region.
  Region shape = Region::RoundRect(51, 51, 20, 20);
  window.SetShape(shape);
  ASSERT_FALSE(shape.Contains({0, 0}));
  app().InjectMouseDown(window, {0, 0});
  // Both presses go in before the loop runs, so the single entry shows that the one in the cut
  // corner was dropped.
  app().InjectMouseDown(window, {25, 25});
  app().ProcessPending();
  EXPECT_EQ(window.events, (Events{"down 25,25"}));
  // Presses are filtered by the region the window keeps, so this works even where the display
  // cannot show the shape.
  EXPECT_FALSE(window.isShapeShown());  // the dummy display draws no shapes
}

TEST_F(WindowTest, GeometryChangesReportSizeThenPosition) {
  RecordingWindow window;
  ASSERT_TRUE(window.CreateAt(Rect::FromSize(10, 20, 100, 80)));
  window.Show();
  window.Clear();
  // An empty size hides the SDL window while the object still counts as visible. That is why the
  // next size brings it back without Show, and why the list holds no "hidden" or "shown".
  window.SetClientSize(0, 0);  // nothing on the display, position kept
  EXPECT_TRUE(window.IsVisible());
  EXPECT_EQ(window.rect(), (Rect{10, 20, 10, 20}));
  EXPECT_EQ(SDL_GetWindowFlags(window.native()) & SDL_WINDOW_SHOWN, 0u);
  window.SetClientSize(120, 90);
  EXPECT_NE(SDL_GetWindowFlags(window.native()) & SDL_WINDOW_SHOWN, 0u);
  EXPECT_EQ(window.events, (Events{"size 0x0", "size 120x90"}));
  window.Center();
  SDL_Rect screen;
  // The usable bounds leave out space taken by system bars, and both Center and Maximize work
  // within them.
  ASSERT_EQ(SDL_GetDisplayUsableBounds(0, &screen), 0);
  EXPECT_EQ(window.rect().left, screen.x + (screen.w - 120) / 2);
  EXPECT_EQ(window.rect().top, screen.y + (screen.h - 90) / 2);

  RecordingWindow popup;
  ASSERT_TRUE(popup.CreateAt({0, 0, 20, 10}, &window));
  // With an owner, centring is relative to the owner's rectangle: (120 - 20) / 2 = 50 across and
  // (90 - 10) / 2 = 40 down.
  popup.Center();
  EXPECT_EQ(popup.rect(), Rect::FromSize(window.rect().left + 50, window.rect().top + 40, 20, 10));

  // Kept to show that Restore returns to the exact place and size held before Maximize.
  const Rect normal = window.rect();
  window.Maximize();
  EXPECT_TRUE(window.IsMaximized());
  EXPECT_EQ(window.rect(), Rect::FromSize(screen.x, screen.y, screen.w, screen.h));
  window.Restore();
  EXPECT_FALSE(window.IsMaximized());
  EXPECT_EQ(window.rect(), normal);
}

TEST_F(WindowTest, DestroyTakesOwnedWindowsFirstAndIsQuietInTheDestructor) {
  // Held by pointer so that the test can choose when the destructor runs.
  auto owner = std::make_unique<RecordingWindow>();
  RecordingWindow owned;
  ASSERT_TRUE(owner->CreateAt({0, 0, 30, 30}));
  ASSERT_TRUE(owned.CreateAt({0, 0, 10, 10}, owner.get()));
  owner->Destroy();
  EXPECT_FALSE(owned.IsCreated());
  EXPECT_EQ(owned.events, (Events{"destroy"}));
  EXPECT_EQ(owner->events, (Events{"destroy"}));
  // The link to the owner is cleared as well, so the surviving object does not point at a window
  // that is gone.
  EXPECT_EQ(owned.owner(), nullptr);
  // The object can make a new window.
  ASSERT_TRUE(owner->CreateAt({0, 0, 30, 30}));
  owner.reset();  // quiet: no handler of a half-destroyed object runs
}

TEST_F(WindowTest, FocusMovesBetweenWindows) {
  RecordingWindow first;
  RecordingWindow second;
  ASSERT_TRUE(first.CreateAt({0, 0, 10, 10}));
  ASSERT_TRUE(second.CreateAt({0, 0, 10, 10}));
  // Focus entries appear without ProcessPending, and the windows need not be shown.
  first.Focus();
  second.Focus();
  EXPECT_TRUE(second.HasFocus());
  EXPECT_FALSE(first.HasFocus());
  EXPECT_EQ(first.events, (Events{"focus", "unfocus"}));
  EXPECT_EQ(second.events, (Events{"focus"}));
}

TEST_F(WindowTest, ATitleChangeIsTold) {
  // Counts the notices; the total of 1 below also shows that Create gives none.
  struct TitleWindow : Window {
    int changes = 0;
    void title_changed_event() override { ++changes; }
  } window;
  WindowOptions options;
  options.rect = {0, 0, 10, 10};
  ASSERT_TRUE(window.Create(options));
  // Non-ASCII text must reach SDL byte for byte, as SDL takes titles in UTF-8.
  window.SetTitle("自动更新");
  EXPECT_EQ(window.title(), "自动更新");
  EXPECT_STREQ(SDL_GetWindowTitle(window.native()), "自动更新");
  EXPECT_EQ(window.changes, 1);
  Image icon(16, 16);
  EXPECT_TRUE(window.SetIcon(icon));
}

}  // namespace

}  // namespace updater
