// The skin's font on Windows: the first Chinese face the system has, in the
// order ui/FontLocation.h gives (under wine, which has none of SimSun,
// Microsoft YaHei or SimHei, the host's face that GDI matches).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "ui/Font.h"
#include "ui/FontLocation.h"

namespace updater {

namespace {

bool FileOpens(const std::string& utf8) {
  const std::filesystem::path path(std::u8string(utf8.begin(), utf8.end()));
  FILE* file = _wfopen(path.c_str(), L"rb");
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

TEST(WindowsSkinFontTest, IsTheFirstChineseFaceThatExists) {
  const Font font;
  ASSERT_TRUE(font.valid()) << "no Chinese face on this system";
  std::string first;
  for (const FaceLocation& candidate : ChineseFaceCandidates("宋体")) {
    if (FileOpens(candidate.file)) {
      first = candidate.file;
      break;
    }
  }
  EXPECT_EQ(font.fileName(), first);
  RecordProperty("face", font.fileName() + " (" + font.familyName() + ")");
  EXPECT_EQ(font.lineHeight(), 12);
  EXPECT_EQ(font.TextWidth("中文"), 24);
}

}  // namespace

}  // namespace updater
