/*
 * Tests how the text of a file mode is read into permission bits. ReadFileMode sorts the text into
 * one of four readings and keeps the text itself; given() then yields bits only for a usable mode,
 * and refused() tells a bad text from an absent one.
 */
#include "engine/install/FileMode.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace updater {

namespace {

using Reading = FileMode::Reading;

struct ModeTextCase {
  const char* name;
  std::string text;
  Reading reading;
  // Compared only when the reading is Bits.
  std::uint32_t bits;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of ModeTextCase.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const ModeTextCase& c, std::ostream* out) { *out << c.name; }

class FileModeTextTest : public testing::TestWithParam<ModeTextCase> {};

TEST_P(FileModeTextTest, ReadsOctalPermissionBitsOnly) {
  const ModeTextCase& c = GetParam();
  const FileMode mode = ReadFileMode(c.text);
  EXPECT_EQ(mode.reading, c.reading);
  EXPECT_EQ(mode.text, c.text);
  if (c.reading == Reading::Bits) {
    EXPECT_EQ(mode.bits, c.bits);
    // For the text "0" this is an optional holding 0, which must not be confused with no mode
    // given.
    EXPECT_EQ(mode.given(), std::optional<std::uint32_t>(c.bits));
  } else {
    EXPECT_EQ(mode.given(), std::nullopt);
  }
  // An absent mode is neither given nor refused.
  EXPECT_EQ(mode.refused(), c.reading == Reading::NotOctal || c.reading == Reading::SpecialBits);
}

// At most four digits are read: "0640" is fine, but "00755" is refused although its value would be
// 0755. Values above 0777, such as 4755, are octal but carry special bits. "+755" and "0x1ed",
// which is 0755 in hex, are forms that a general number parser might accept.
INSTANTIATE_TEST_SUITE_P(Texts, FileModeTextTest,
                         testing::Values(ModeTextCase{"Absent", "", Reading::Absent, 0},
                                         ModeTextCase{"Program", "755", Reading::Bits, 0755},
                                         ModeTextCase{"Document", "644", Reading::Bits, 0644},
                                         ModeTextCase{"LeadingZero", "0640", Reading::Bits, 0640},
                                         ModeTextCase{"OneDigit", "0", Reading::Bits, 0},
                                         ModeTextCase{"SetUserId", "4755", Reading::SpecialBits, 04755},
                                         ModeTextCase{"SetGroupId", "2755", Reading::SpecialBits, 02755},
                                         ModeTextCase{"Sticky", "1777", Reading::SpecialBits, 01777},
                                         ModeTextCase{"NotOctalDigit", "789", Reading::NotOctal, 0},
                                         ModeTextCase{"FiveDigits", "00755", Reading::NotOctal, 0},
                                         ModeTextCase{"Sign", "+755", Reading::NotOctal, 0},
                                         ModeTextCase{"Symbolic", "u+x", Reading::NotOctal, 0},
                                         ModeTextCase{"HexPrefix", "0x1ed", Reading::NotOctal, 0}),
                         [](const testing::TestParamInfo<ModeTextCase>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace updater
