// The window's texts fit their places in every language: no button caption,
// column title or state is cut off (the window ellipsizes what does not fit).
#include <gtest/gtest.h>

#include <string>

#include "engine/task/StatusText.h"
#include "engine/text/TextCatalogue.h"
#include "ui/Font.h"

namespace updater {

namespace {

// The room of each place, in pixels, as the window draws it with the skin's
// 12-pixel Song face: a text button's cell (62 wide, a pixel kept on each
// side), a header title cell between its separators, and the progress
// column from "<pct>% " to the speed column's separator.
constexpr int kButtonRoom = 62 - 2;
constexpr int kProgressRoom = 400 - 315 - 1;

struct Place {
  TextId text;
  int room;
};

constexpr Place kPlaces[] = {
    {TextId::ButtonCancelAll, kButtonRoom},
    {TextId::ButtonCancelUpdate, kButtonRoom},
    {TextId::ButtonRetry, kButtonRoom},
    {TextId::HeaderName, 88},
    {TextId::HeaderSize, 78},
    {TextId::HeaderProgress, 229},
    {TextId::HeaderSpeed, 71},
};

TEST(WindowTextFitTest, ButtonsTitlesAndStatesFitInEveryLanguage) {
  const Font font;
  ASSERT_TRUE(font.valid());
  for (const Language language : {Language::ChineseSimplified, Language::English}) {
    SCOPED_TRACE(std::string(LanguageTag(language)));
    for (const Place& place : kPlaces) {
      const std::string_view text = CatalogueText(language, place.text);
      EXPECT_LE(font.TextWidth(text), place.room) << TextName(place.text) << ": " << text;
    }
    for (int state = 0; state <= static_cast<int>(DownloadState::Error); ++state) {
      const std::string text = "100% " + std::string(StatusText(static_cast<DownloadState>(state), language));
      EXPECT_LE(font.TextWidth(text), kProgressRoom) << text;
    }
  }
}

}  // namespace

}  // namespace updater
