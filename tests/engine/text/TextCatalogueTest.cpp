#include "engine/text/TextCatalogue.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/text/Message.h"

namespace updater {

namespace {

// The placeholders of a text, {1} {2} ..., as a set.
std::multiset<std::string> PlaceholdersOf(std::string_view text) {
  std::multiset<std::string> found;
  for (std::size_t open = text.find('{'); open != std::string_view::npos; open = text.find('{', open + 1)) {
    const std::size_t close = text.find('}', open);
    if (close != std::string_view::npos) found.insert(std::string(text.substr(open, close - open + 1)));
  }
  return found;
}

std::vector<Language> AllLanguages() {
  std::vector<Language> languages;
  for (std::size_t i = 0; i < kLanguageCount; ++i) languages.push_back(static_cast<Language>(i));
  return languages;
}

// Every text in every catalogue, with the values the default's text takes, no
// more and no fewer: a translation that lost one would drop an address or a
// reason from the player's line.
TEST(TextCatalogueTest, EveryTextHasEveryLanguageWithTheSamePlaceholders) {
  std::vector<std::string> problems;
  for (std::size_t i = 0; i < kTextIdCount; ++i) {
    const auto id = static_cast<TextId>(i);
    const std::string name(TextName(id));
    const auto expected = PlaceholdersOf(CatalogueText(kDefaultLanguage, id));
    for (const Language language : AllLanguages()) {
      const std::string where = std::string(LanguageTag(language)) + " " + name;
      if (!CatalogueHas(language, id)) {
        problems.push_back(where + ": missing");
      } else if (PlaceholdersOf(CatalogueText(language, id)) != expected) {
        problems.push_back(where + ": other placeholders than the default's");
      }
    }
  }
  EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems);
}

// The default catalogue holds the original texts as they were.
TEST(TextCatalogueTest, TheDefaultLanguageKeepsTheOriginalWords) {
  EXPECT_EQ(CatalogueText(Language::ChineseSimplified, TextId::WindowTitle), "自动更新");
  EXPECT_EQ(CatalogueText(Language::ChineseSimplified, TextId::StartingClient), "正在启动客户端...");
  EXPECT_EQ(CatalogueText(Language::ChineseSimplified, TextId::StatusDownloading), "正在下载");
  EXPECT_EQ(Text(Language::ChineseSimplified, TextId::DownloadFailedStatus, {"http://h/a", "404"}),
            "下载文件http://h/a 失败，返回状态404 ！");
  EXPECT_EQ(Text(Language::English, TextId::FilesToUpdate, {"9"}), "9 files to update");
}

struct FillCase {
  const char* name;
  const char* pattern;
  std::vector<std::string> values;
  const char* expected;
};

class FillPlaceholdersTest : public testing::TestWithParam<FillCase> {};

TEST_P(FillPlaceholdersTest, PutsEachValueInItsPlace) {
  const FillCase& c = GetParam();
  EXPECT_EQ(FillPlaceholdersFrom(c.pattern, c.values), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Patterns, FillPlaceholdersTest,
                         testing::Values(FillCase{"NoPlaceholder", "正在下载", {}, "正在下载"},
                                         FillCase{"InOrder", "{1} of {2}", {"a", "b"}, "a of b"},
                                         FillCase{"Reordered", "{2}: {1}", {"a", "b"}, "b: a"},
                                         FillCase{"Repeated", "{1}{1}", {"x"}, "xx"},
                                         FillCase{"ValueWithBracesIsNotFilledAgain", "{1} {2}", {"{2}", "b"}, "{2} b"},
                                         FillCase{"MissingValueStays", "{1} {3}", {"a"}, "a {3}"},
                                         FillCase{"OtherBracesStay", "{x} {} {1", {"a"}, "{x} {} {1"},
                                         FillCase{"NoZero", "{0}", {"a"}, "{0}"}),
                         [](const testing::TestParamInfo<FillCase>& info) { return std::string(info.param.name); });

// A message keeps its values apart from its words: the same line reads in
// either language, nested reasons and a second sentence included, and the
// literal values (an address, a system's reason) are the same in both.
TEST(MessageTest, ReadsInEachLanguageWithItsValuesUnchanged) {
  Message line(TextId::CheckFailedBecause, {"/c/a.txt", Message(TextId::CannotRead), "Permission denied"});
  line.Then(Message(TextId::DiskFullNote));
  EXPECT_EQ(line.In(Language::ChineseSimplified),
            "检查文件/c/a.txt 失败，无法读取（Permission denied）！磁盘空间已满，请释放空间后重试。");
  EXPECT_EQ(line.In(Language::English),
            "Checking file /c/a.txt failed, it cannot be read (Permission denied)! The disk is full: free some space "
            "and try again.");
  EXPECT_EQ(Message("as it is {1}").In(Language::English), "as it is {1}");
}

}  // namespace

}  // namespace updater
