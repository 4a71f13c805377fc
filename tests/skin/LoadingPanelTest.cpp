/*
 * Checks the loading panel in a headless UI by comparing pixels. The fixture opens an owner window
 * at a fixed place, and each test creates the panel over it. The expected picture is composed
 * separately from the panel's picture resource and a text drawn with a default font, then compared
 * with the panel's surface.
 */
#include "skin/LoadingPanel.h"

#include <gtest/gtest.h>

#include "skin/PngImage.h"
#include "tests/support/HeadlessUi.h"
#include "ui/Application.h"
#include "ui/Font.h"

namespace updater {

namespace {

class LoadingPanelTest : public HeadlessUiTest {
 protected:
  void SetUp() override {
    HeadlessUiTest::SetUp();
    WindowOptions options;
    options.rect = Rect::FromSize(100, 80, 500, 300);
    ASSERT_TRUE(owner.Create(options));
    owner.Show();
  }
  // The panel goes before its owner, and both before the base class tears down. In
  // GoesWithItsOwner they are already gone by now, so a repeated Destroy has to be accepted.
  void TearDown() override {
    panel.Destroy();
    owner.Destroy();
    HeadlessUiTest::TearDown();
  }

  // The picture with `text` drawn as the panel draws it.
  static Image Expected(const std::string& text) {
    PngImage picture;
    EXPECT_TRUE(picture.LoadFromResource("PNG_LOAD"));
    Image image(picture.GetWidth(), picture.GetHeight());
    picture.Draw(image, 0, 0);
    Font().DrawText(image, text, {0, 0, image.width(), image.height()}, 0x000000,
                    TextFormat::Center | TextFormat::VCenter | TextFormat::SingleLine | TextFormat::EndEllipsis);
    return image;
  }

  static bool Same(const Image& a, const Image& b) {
    if (a.width() != b.width() || a.height() != b.height()) return false;
    // The top byte is masked out, so two images that differ only in alpha count as the same.
    for (int y = 0; y < a.height(); ++y)
      for (int x = 0; x < a.width(); ++x)
        if ((a.pixel(x, y) & 0xFFFFFF) != (b.pixel(x, y) & 0xFFFFFF)) return false;
    return true;
  }

  Window owner;
  LoadingPanel panel;
};

TEST_F(LoadingPanelTest, TakesThePictureSizeCentredOverItsOwner) {
  ASSERT_TRUE(panel.CreatePanel(&owner));
  EXPECT_EQ(panel.owner(), &owner);
  EXPECT_TRUE(panel.IsVisible());
  // Centred means half the size difference on each axis: (500 - 200) / 2 = 150 and (300 - 50) / 2
  // = 125, added to the owner's corner.
  EXPECT_EQ(panel.rect(), Rect::FromSize(100 + 150, 80 + 125, 200, 50));
}

TEST_F(LoadingPanelTest, ShowTextRepaintsAtOnceWithTheNewText) {
  ASSERT_TRUE(panel.CreatePanel(&owner));
  // Hidden first, so the visibility check below proves that ShowText shows the panel itself.
  panel.Hide();
  panel.ShowText("正在检测更新...");
  EXPECT_TRUE(panel.IsVisible());
  EXPECT_TRUE(Same(panel.surface(), Expected("正在检测更新...")));
  // No pass of the event loop in between: the new text is there at once.
  panel.ShowText("正在启动客户端...");
  EXPECT_EQ(panel.shownText(), "正在启动客户端...");
  EXPECT_TRUE(Same(panel.surface(), Expected("正在启动客户端...")));
  // Guards the comparisons above: if the text left no pixels, both expected pictures would be
  // equal and prove nothing.
  EXPECT_FALSE(Same(Expected("正在检测更新..."), Expected("正在启动客户端...")));
}

TEST_F(LoadingPanelTest, EmptyTextShowsTheBarePicture) {
  ASSERT_TRUE(panel.CreatePanel(&owner));
  panel.ShowText("");
  PngImage picture;
  ASSERT_TRUE(picture.LoadFromResource("PNG_LOAD"));
  Image bare(200, 50);
  picture.Draw(bare, 0, 0);
  EXPECT_TRUE(Same(panel.surface(), bare));
}

TEST_F(LoadingPanelTest, LongTextEndsWithAnEllipsisInsideThePanel) {
  ASSERT_TRUE(panel.CreatePanel(&owner));
  const std::string text(80, 'M');
  panel.ShowText(text);
  // The text is shortened to the panel's 200 pixels beforehand, so this also ties the drawing's
  // ellipsis to the result of Ellipsize.
  EXPECT_TRUE(Same(panel.surface(), Expected(Font().Ellipsize(text, 200))));
}

TEST_F(LoadingPanelTest, EscEnterAndCloseRequestsDoNotCloseIt) {
  ASSERT_TRUE(panel.CreatePanel(&owner));
  panel.ShowText("正在检测更新...");
  app().InjectKeyDown(panel, Key::Escape);
  app().InjectKeyDown(panel, Key::Enter);
  app().InjectCloseRequest(panel);
  // Whatever the injected input left pending runs before the checks, so a delayed close would be
  // noticed.
  app().ProcessPending();
  EXPECT_TRUE(panel.IsCreated());
  EXPECT_TRUE(panel.IsVisible());
}

TEST_F(LoadingPanelTest, GoesWithItsOwner) {
  ASSERT_TRUE(panel.CreatePanel(&owner));
  owner.Destroy();
  EXPECT_FALSE(panel.IsCreated());
  // The text is still kept without a window.
  panel.ShowText("x");
  EXPECT_EQ(panel.shownText(), "x");
}

}  // namespace

}  // namespace updater
