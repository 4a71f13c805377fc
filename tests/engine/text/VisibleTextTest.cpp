/*
 * Checks that VisibleText turns control characters, line separators and malformed UTF-8 into
 * printable escapes and leaves other text as it is. A table compares exact results for chosen
 * inputs, and a last test runs all 256 byte values through it to check what must hold for the
 * whole output.
 */
#include "engine/text/VisibleText.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace updater {

namespace {

struct VisibleCase {
  const char* name;
  // A std::string rather than a char pointer, because one case holds a NUL in the middle and needs
  // its length given.
  std::string text;
  std::string shown;
};

// GoogleTest finds this by argument type and prints the case's name instead of the raw members.
void PrintTo(const VisibleCase& c, std::ostream* out) { *out << c.name; }

class VisibleTextCaseTest : public testing::TestWithParam<VisibleCase> {};

TEST_P(VisibleTextCaseTest, SpellsOutControlsAndKeepsTheRest) {
  const VisibleCase& c = GetParam();
  EXPECT_EQ(VisibleText(c.text), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, VisibleTextCaseTest,
    testing::Values(VisibleCase{"PlainAscii", "game.bin http://cdn1.example.com/v2/game.bin",
                                "game.bin http://cdn1.example.com/v2/game.bin"},
                    VisibleCase{"Empty", "", ""},
                    VisibleCase{"ChineseStays", "下载文件 失败，返回状态404 ！", "下载文件 失败，返回状态404 ！"},
                    VisibleCase{"BackslashStays", "data\\maps\\level1.dat", "data\\maps\\level1.dat"},
                    VisibleCase{"LineBreaks", "a\nb\r\nc\td", "a\\nb\\r\\nc\\td"},
                    VisibleCase{"TerminalEscape", "\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
                    VisibleCase{"NulAndOtherC0", std::string("a\0b\x01\x1f", 5), "a\\x00b\\x01\\x1f"},
                    VisibleCase{"Delete",
                                "a\x7f"
                                "b",
                                "a\\x7fb"},
                    VisibleCase{"C1ControlsInUtf8",
                                "\xc2\x9b"
                                "2J \xc2\x85 \xc2\x80",
                                "\\u009b2J \\u0085 \\u0080"},
                    VisibleCase{"FirstPrintableAfterC1", "\xc2\xa0\xc2\xa9", "\xc2\xa0\xc2\xa9"},
                    VisibleCase{"LineSeparators",
                                "a\xe2\x80\xa8"
                                "b\xe2\x80\xa9",
                                "a\\u2028b\\u2029"},
                    VisibleCase{"RawC1Byte",
                                "a\x9b"
                                "b",
                                "a\\x9bb"},
                    VisibleCase{"CutSequence", "\xe4\xb8", "\\xe4\\xb8"},
                    VisibleCase{"CutSequenceBeforeAscii",
                                "\xe4\xb8"
                                "a",
                                "\\xe4\\xb8a"},
                    VisibleCase{"OverlongSlash", "\xc0\xaf", "\\xc0\\xaf"},
                    VisibleCase{"OverlongThreeBytes", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
                    VisibleCase{"Surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
                    VisibleCase{"AboveUnicode", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
                    VisibleCase{"FourByteEmojiStays", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
                    VisibleCase{"LatinOneBytes", "caf\xe9", "caf\\xe9"}),
    [](const testing::TestParamInfo<VisibleCase>& info) { return std::string(info.param.name); });

// In ascending order no lead byte is followed by a continuation byte (C2 is followed by C3), and
// the second copy starts with 00 after FF, so no two bytes join into a valid character.
TEST(VisibleTextTest, ResultIsOneLineWithoutEscapeBytes) {
  std::string every;
  for (int byte = 0; byte < 256; ++byte) every += static_cast<char>(byte);
  const std::string shown = VisibleText(every + every);
  for (const char c : shown) {
    // Where char is signed, bytes from 0x80 up are negative and would pass for controls below 0x20
    // without this cast.
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_FALSE(byte < 0x20 || byte == 0x7f) << "byte " << static_cast<int>(byte);
  }
  // Every byte above 0x7f stands alone here, so none may survive.
  EXPECT_EQ(shown.find_first_of(std::string("\x80\x9b\xc2", 3)), std::string::npos);
}

}  // namespace

}  // namespace updater
