/*
 * Lays out message boxes for short, long Chinese, long English and multi-line texts and checks the
 * geometry that comes back, without opening a window. Each case names the separator that a break
 * removes, so joining the lines with it must restore the original text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/Font.h"
#include "ui/MessageBoxWindow.h"

namespace updater {

namespace {

std::string Joined(const std::vector<std::string>& lines, const char* separator) {
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) joined += (i == 0 ? "" : separator) + lines[i];
  return joined;
}

TEST(MessageBoxLayout, LongTextBreaksIntoLinesThatFitAndLoseNothing) {
  const Font font;
  ASSERT_TRUE(font.valid());
  std::string chinese;
  for (int i = 0; i < 8; ++i) chinese += "客户端不存在，需要重新下载安装。";
  std::string english;
  for (int i = 0; i < 8; ++i) english += "the client program is missing, please install it again. ";
  // Drops the space after the last sentence; no line may end in one, so the joined lines could not
  // reproduce it.
  english.pop_back();
  struct Case {
    const char* name;
    std::string text;
    const char* separator;  // what a break took out of the text
    std::size_t lines;      // 0: more than one
  };
  const Case cases[] = {
      {"short", "game.exe 不存在，需要重新下载安装", "", 1},
      {"Chinese breaks between characters", chinese, "", 0},
      {"English breaks between words", english, " ", 0},
      {"a line break starts a line", "第一行\nsecond line", "\n", 2},
  };
  for (const Case& c : cases) {
    const MessageBoxLayout layout = LayOutMessageBox(font, "title", c.text, "OK");
    if (c.lines != 0) {
      EXPECT_EQ(layout.lines.size(), c.lines) << c.name;
    } else {
      EXPECT_GT(layout.lines.size(), 1u) << c.name;
    }
    EXPECT_EQ(Joined(layout.lines, c.separator), c.text) << c.name;
    for (const std::string& line : layout.lines) {
      // The right margin must be at least as wide as the left one, textOrigin.x.
      EXPECT_LE(layout.textOrigin.x + font.TextWidth(line), layout.width - layout.textOrigin.x)
          << c.name << ": " << line;
      EXPECT_FALSE(!line.empty() && (line.front() == ' ' || line.back() == ' ')) << c.name << ": " << line;
    }
    // The text block, line count times line height, must end at or above the button's top edge.
    EXPECT_LE(layout.textOrigin.y + static_cast<int>(layout.lines.size()) * layout.lineHeight, layout.button.top)
        << c.name;
    EXPECT_LE(layout.button.bottom, layout.height) << c.name;
  }
}

}  // namespace

}  // namespace updater
