// The missing-client box on a private X server without a window manager: it
// appears, its title and text are drawn in the skin's font (compared with a
// rendering of the expected words), in Chinese and in English, and after it
// is closed the error address is opened, as the hand-off promises.
#include <SDL.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/text/ClientStartText.h"
#include "tests/support/ScreenCapture.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/XvfbUi.h"
#include "ui/Desktop.h"
#include "ui/Font.h"
#include "ui/MessageBoxWindow.h"
#include "window/ClientHandOff.h"

namespace updater {

namespace {

// The real box; the error address is written down instead of opened.
class AddressRecordingDesktop : public Desktop {
 public:
  std::vector<std::string> opened;
  bool OpenUrl(const std::string& url) override {
    opened.push_back(url);
    return true;
  }
};

// The SDL window titled `title`, or null.
SDL_Window* WindowTitled(const std::string& title) {
  for (Uint32 id = 1; id < 256; ++id) {
    SDL_Window* window = SDL_GetWindowFromID(id);
    if (window != nullptr && title == SDL_GetWindowTitle(window)) return window;
  }
  return nullptr;
}

void RequestClose(SDL_Window* window) {
  SDL_Event event;
  SDL_zero(event);
  event.type = SDL_WINDOWEVENT;
  event.window.windowID = SDL_GetWindowID(window);
  event.window.event = SDL_WINDOWEVENT_CLOSE;
  SDL_PushEvent(&event);
}

// What the box must show in `area` (box coordinates): the skin's font's
// rendering of `line` at `origin` over `background`.
struct ExpectedText {
  Rect area;
  Image pixels;
};

ExpectedText Rendered(const std::vector<std::string>& lines, Point origin, int lineHeight, int width,
                      std::uint32_t background, std::uint32_t colour) {
  const Font font;
  ExpectedText expected;
  expected.area = Rect::FromSize(origin.x, origin.y, width, lineHeight * static_cast<int>(lines.size()));
  expected.pixels.Create(expected.area.width(), expected.area.height());
  expected.pixels.Fill({0, 0, expected.area.width(), expected.area.height()}, background);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    font.DrawTextAt(expected.pixels, lines[i], {0, static_cast<int>(i) * lineHeight}, colour);
  }
  return expected;
}

// Pixels of `expected` that are not its background: the glyphs.
int GlyphPixels(const ExpectedText& expected, std::uint32_t background) {
  int count = 0;
  for (int y = 0; y < expected.pixels.height(); ++y)
    for (int x = 0; x < expected.pixels.width(); ++x)
      if ((expected.pixels.pixel(x, y) & 0xFFFFFF) != background) ++count;
  return count;
}

bool ScreenShows(const RgbaPixels& screen, Point boxCorner, const ExpectedText& expected) {
  for (int y = 0; y < expected.area.height(); ++y)
    for (int x = 0; x < expected.area.width(); ++x) {
      const int sx = boxCorner.x + expected.area.left + x;
      const int sy = boxCorner.y + expected.area.top + y;
      if (sx < 0 || sy < 0 || sx >= screen.width || sy >= screen.height) return false;
      if ((screen.At(sx, sy) & 0xFFFFFF) != (expected.pixels.pixel(x, y) & 0xFFFFFF)) return false;
    }
  return true;
}

using MissingClientBoxTest = XvfbUiTest;

TEST_F(MissingClientBoxTest, TheBoxShowsItsWordsInTheSkinsFontAndThenTheErrorAddressOpens) {
  struct Case {
    const char* name;
    Language language;
    const char* title;
    const char* button;
  };
  const Case cases[] = {
      {"Chinese", Language::ChineseSimplified, "自动更新", "确定"},
      {"English", Language::English, "Updater", "OK"},
  };
  ASSERT_TRUE(Font().valid()) << "the skin's font is not installed";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryDirectory directory{"missing-client-box"};
    ClientSettings client;
    client.execute = "game.exe";
    client.error = "http://127.0.0.1/help.html";
    client.language = c.language;
    AddressRecordingDesktop desktop;
    desktop.SetButtonText(c.button);
    DesktopHandOffActions actions(nullptr, desktop);
    ClientHandOff handOff(client, actions);
    handOff.SetApplicationName(c.title);
    handOff.SetClientDirectory(directory.path().string());

    const std::string text = ClientMissingText(client.execute).In(c.language);
    const MessageBoxLayout layout = LayOutMessageBox(Font(), c.title, text, c.button);
    const ExpectedText title = Rendered({c.title}, layout.titleOrigin, layout.lineHeight, Font().TextWidth(c.title),
                                        kMessageBoxCaption, kMessageBoxTitle);
    const ExpectedText words = Rendered(layout.lines, layout.textOrigin, layout.lineHeight,
                                        layout.width - 2 * layout.textOrigin.x, kMessageBoxFace, kMessageBoxText);
    EXPECT_GT(GlyphPixels(title, kMessageBoxCaption), 20);
    EXPECT_GT(GlyphPixels(words, kMessageBoxFace), 100);

    // Runs inside the box's modal loop: looks at the screen until the box
    // shows the words (about three seconds at most), then closes it.
    bool shown = false;
    bool openedBeforeClose = true;
    bool over = false;  // the hand-off has returned: looks still queued do nothing
    int looks = 0;
    std::function<void()> look = [&] {
      if (over) return;
      SDL_Window* box = WindowTitled(c.title);
      RgbaPixels screen;
      Point corner;
      if (box != nullptr) SDL_GetWindowPosition(box, &corner.x, &corner.y);
      shown = box != nullptr && CaptureScreen(screen) && ScreenShows(screen, corner, title) &&
              ScreenShows(screen, corner, words);
      if (shown || ++looks > 300) {
        openedBeforeClose = !desktop.opened.empty();
        if (box != nullptr) RequestClose(box);
        return;
      }
      SDL_Delay(10);
      app().Post(look);
    };
    app().Post(look);
    EXPECT_EQ(handOff.Run(), ClientHandOff::Outcome::ClientMissing);
    over = true;
    EXPECT_TRUE(shown);
    EXPECT_FALSE(openedBeforeClose);
    EXPECT_EQ(desktop.opened, std::vector<std::string>{client.error});
    app().ProcessPending();
  }
}

}  // namespace

}  // namespace updater
