// The face Windows gives Chinese text (ui/windows/SystemChineseFace.h): a real
// font file with a Chinese character, also for a family the system lacks.
#ifdef _WIN32

#include "ui/windows/SystemChineseFace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace updater {

namespace {

// The name becomes the suffix of the generated test's name, so it may hold only letters, digits
// and underscores; the family is what the lookup is asked for.
struct FamilyCase {
  const char* name;
  const char* family;
};

class SystemChineseFaceTest : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(SystemChineseFaceTest, IsAFontFileThatOpens) {
  const std::optional<FaceLocation> face = SystemChineseFace(GetParam().family);
  ASSERT_TRUE(face.has_value()) << "no Chinese face on this system";
  EXPECT_GE(face->index, 0);
  // The file name is UTF-8. Going through u8string makes the path decode it as such, where a plain
  // char string would be read in the system's narrow code page.
  const std::filesystem::path path(std::u8string(face->file.begin(), face->file.end()));
  FILE* file = _wfopen(path.c_str(), L"rb");
  ASSERT_NE(file, nullptr) << face->file;
  unsigned char tag[4] = {};
  const std::size_t read = std::fread(tag, 1, sizeof tag, file);
  std::fclose(file);
  ASSERT_EQ(read, sizeof tag);
  const std::string signature(reinterpret_cast<const char*>(tag), sizeof tag);
  // The opening tags of a font collection, a TrueType font and an OpenType font with CFF outlines.
  // The second contains zero bytes, so its length of 4 must be given explicitly.
  EXPECT_TRUE(signature == "ttcf" || signature == std::string("\0\1\0\0", 4) || signature == "OTTO") << face->file;
}

INSTANTIATE_TEST_SUITE_P(Families, SystemChineseFaceTest,
                         ::testing::Values(FamilyCase{"SimSunByItsChineseName", "宋体"},
                                           FamilyCase{"AFamilyNoSystemHas", "No Such Family 12345"}),
                         [](const ::testing::TestParamInfo<FamilyCase>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace updater

#endif
