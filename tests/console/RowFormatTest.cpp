/*
 * Pins the text that a row's byte counts, speed and state turn into, for plain output and for the
 * live terminal row. The percent and state texts are checked on their own and again inside whole
 * rows, and the live row's layout is measured in display columns, because a Chinese character
 * takes two.
 */
#include "console/RowFormat.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/task/StatusText.h"

namespace updater {

namespace {

struct PlainCase {
  // Filled in the order name, size, bytes done, speed, state.
  RowFigures row;
  std::string line;
};

class PlainRowTest : public ::testing::TestWithParam<PlainCase> {};

// Kilobytes are 1000 bytes with the remainder dropped: size 1999 reads "1 KB", speed 999 reads "0
// KB/S", and 1000 of 1999 bytes is 50%. The unpacking row has a speed of 9000 that must not
// appear.
TEST_P(PlainRowTest, ShowsSizeInKilobytesPercentStateAndSpeedOnlyWhileDownloading) {
  EXPECT_EQ(FormatPlainRow(GetParam().row), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PlainRowTest,
    ::testing::Values(PlainCase{{"a.dll", 0, 0, 0, DownloadState::Waiting}, "a.dll  0 KB  0% 等待下载"},
                      PlainCase{{"empty", 0, 100, 0, DownloadState::DownloadEnded}, "empty  0 KB  0% 结束下载"},
                      PlainCase{{"big.pak", 50'000'000, 45'000'000, 1'234'567, DownloadState::Downloading},
                                "big.pak  50000 KB  90% 正在下载  1234 KB/S"},
                      PlainCase{{"small", 999, 999, 0, DownloadState::DownloadEnded}, "small  0 KB  100% 结束下载"},
                      PlainCase{{"x", 1999, 1000, 999, DownloadState::Downloading}, "x  1 KB  50% 正在下载  0 KB/S"},
                      PlainCase{{"packed", 4000, 4000, 9000, DownloadState::Unpacking}, "packed  4 KB  100% 开始解压"},
                      PlainCase{{"huge", 5'000'000'000ull, 2'500'000'000ull, 0, DownloadState::Error},
                                "huge  5000000 KB  50% 下载失败"},
                      PlainCase{{"c", 10, 3, 0, DownloadState::Cancelled}, "c  0 KB  30% 取消下载"}));

TEST(PercentDoneTest, WorksInSixtyFourBitsAndGivesZeroForSizeZero) {
  EXPECT_EQ(PercentDone(0, 0), 0u);
  EXPECT_EQ(PercentDone(12345, 0), 0u);
  EXPECT_EQ(PercentDone(45'000'000, 50'000'000), 90u);
  EXPECT_EQ(PercentDone(4'294'967'295ull, 4'294'967'295ull), 100u);  // would overflow 32 bits
  EXPECT_EQ(PercentDone(199, 200), 99u);                             // remainder dropped
  // More bytes than the size are reported as they are; the percent is not held at 100.
  EXPECT_EQ(PercentDone(300, 200), 150u);
}

TEST(StatusTextTest, EveryStateHasItsTextAndFailedReadsLikeError) {
  // Indexed by the numeric value of the state, so a state inserted or moved in the enum needs the
  // same change here. Entries 7 and 15 share one text.
  const char* expected[] = {"等待下载", "准备下载", "发送请求", "开始下载", "正在下载", "结束下载",
                            "完成下载", "下载失败", "取消下载", "开始注册", "完成注册", "开始解压",
                            "完成解压", "开始安装", "完成安装", "下载失败"};
  for (int value = 0; value < 16; ++value) {
    EXPECT_EQ(StatusText(static_cast<DownloadState>(value)), expected[value]) << value;
  }
  // The first value past the table must give an empty text.
  EXPECT_TRUE(StatusText(static_cast<DownloadState>(16)).empty());
}

// Every state of every language shows whole in the live row's state column,
// and the column is as wide for every state.
TEST(LiveRowTest, EveryStateOfEveryLanguageFitsItsColumn) {
  for (const Language language : {Language::ChineseSimplified, Language::English}) {
    // Zero means not measured yet: the first state compared sets the width the others must match,
    // anew for each language.
    std::size_t width = 0;
    for (int value = 0; value <= static_cast<int>(DownloadState::Error); ++value) {
      const auto state = static_cast<DownloadState>(value);
      const std::string line = FormatLiveRow({"a.txt", 1000, 500, 0, state}, 0, language);
      const std::string text(StatusText(state, language));
      // Finding the whole text after the percent sign proves that the column did not cut it.
      EXPECT_NE(line.find("% " + text), std::string::npos) << line;
      if (state == DownloadState::Downloading) continue;  // the speed follows
      const std::size_t columns = DisplayWidth(line);
      if (width == 0) width = columns;
      EXPECT_EQ(columns, width) << line;
    }
  }
}

TEST(LiveRowTest, DrawsTheBarFromThePercentAndClampsItAtFull) {
  const std::string ninety =
      FormatLiveRow({"big.pak", 50'000'000, 45'000'000, 2'000'000, DownloadState::Downloading}, 0);
  // The bar has 20 cells, so 90% fills 18 and leaves 2. The percent is padded to three places,
  // which keeps the state column in line.
  EXPECT_NE(ninety.find("[##################--]  90% 正在下载"), std::string::npos) << ninety;
  EXPECT_NE(ninety.find("2000 KB/S"), std::string::npos);
  EXPECT_NE(ninety.find("50000 KB"), std::string::npos);

  const std::string over = FormatLiveRow({"f", 100, 250, 0, DownloadState::DownloadEnded}, 0);
  // 250 of 100 bytes: the bar stops at 20 filled cells while the number still says 250%.
  EXPECT_NE(over.find("[####################] 250% 结束下载"), std::string::npos) << over;
  EXPECT_EQ(over.find("KB/S"), std::string::npos);

  const std::string zero = FormatLiveRow({"f", 0, 0, 0, DownloadState::Preparing}, 0);
  EXPECT_NE(zero.find("[--------------------]   0% 准备下载"), std::string::npos) << zero;
}

TEST(LiveRowTest, FitsTheTerminalWidthAndAlignsWideNames) {
  const RowFigures row{"很长的客户端资源文件名称.pak", 1'000'000, 1, 0, DownloadState::Downloading};
  // The same row is formatted with a limit of 40 columns here and with 0 below, where its full
  // width is compared.
  EXPECT_LE(DisplayWidth(FormatLiveRow(row, 40)), 40u);
  // Names take the same columns whatever their characters, so the bars line up.
  const std::string wide = FormatLiveRow(row, 0);
  const std::string narrow = FormatLiveRow({"a", 1'000'000, 1, 0, DownloadState::Downloading}, 0);
  EXPECT_EQ(DisplayWidth(wide), DisplayWidth(narrow));
}

TEST(FitToWidthTest, PadsShortTextAndCutsLongTextWithDots) {
  EXPECT_EQ(FitToWidth("ab", 5), "ab   ");
  // The dots count towards the width: two characters and three dots make 5.
  EXPECT_EQ(FitToWidth("abcdefgh", 5), "ab...");
  EXPECT_EQ(DisplayWidth("正在下载"), 8u);
  // A wide character is never split: the cut leaves a column of padding.
  EXPECT_EQ(FitToWidth("正在下载文件", 8), "正在... ");
  // Six characters need 12 columns. Beside the dots 5 of the 8 are free, which holds two
  // characters (4 columns), so 4 + 3 = 7 and one space fills the rest.
  EXPECT_EQ(DisplayWidth(FitToWidth("正在下载文件", 8)), 8u);
}

}  // namespace

}  // namespace updater
