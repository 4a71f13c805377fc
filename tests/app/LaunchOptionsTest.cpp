#include "app/LaunchOptions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>

#include "BuildSettings.h"

namespace updater {

namespace {

// One row of the table: the input text and the value expected in each field afterwards. The name
// becomes part of the test's name, so it must be unique and use only characters GoogleTest accepts
// there.
struct ParseCase {
  const char* name;
  std::string text;
  std::vector<std::string> urls;
  std::string error;
  std::string execute;
  std::uint16_t kindid;
  std::uint16_t serverid;
  std::string title;
  std::string className;
};

// GoogleTest finds this overload through the type's namespace and prints the case name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

class ParseLaunchParametersTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseLaunchParametersTest, FillsEveryField) {
  const ParseCase& c = GetParam();
  LaunchOptions options;
  // Old values are planted so that a row expecting an empty list or 0 fails if the parser leaves a
  // field untouched.
  options.urls = {"stale"};
  options.kindid = 9;
  ParseLaunchParameters(c.text, &options);
  EXPECT_EQ(options.urls, c.urls);
  EXPECT_EQ(options.error, c.error);
  EXPECT_EQ(options.execute, c.execute);
  EXPECT_EQ(options.kindid, c.kindid);
  EXPECT_EQ(options.serverid, c.serverid);
  EXPECT_EQ(options.title, c.title);
  EXPECT_EQ(options.className, c.className);
}

INSTANTIATE_TEST_SUITE_P(
    Grammar, ParseLaunchParametersTest,
    testing::Values(
        ParseCase{"Empty", "", {}, "", "", 0, 0, "", ""},
        ParseCase{"AllKeys",
                  "url=http://a/u.xml&execute=Game&error=http://e/&kindid=12&serverid=34&class=GameWnd&title=Hi",
                  {"http://a/u.xml"},
                  "http://e/",
                  "Game",
                  12,
                  34,
                  "Hi",
                  "GameWnd"},
        ParseCase{"TwoUrlsInOrder",
                  "url=http://b/x|http://a/y&execute=c",
                  {"http://b/x", "http://a/y"},
                  "",
                  "c",
                  0,
                  0,
                  "",
                  ""},
        ParseCase{
            "DoubledAndEdgeBarsDropped", "url=|http://a||http://b|", {"http://a", "http://b"}, "", "", 0, 0, "", ""},
        ParseCase{"OnlyBarsGiveNoUrl", "url=|||&execute=c", {}, "", "c", 0, 0, "", ""},
        ParseCase{"UrlPiecesNotTrimmed", "url=\thttp://a\t|x", {"\thttp://a\t", "x"}, "", "", 0, 0, "", ""},
        ParseCase{"MixedCaseKeysKeepValueCase",
                  "URL=Http://A&ExEcUtE=Game.EXE&TITLE=MyTitle&Class=Wnd",
                  {"Http://A"},
                  "",
                  "Game.EXE",
                  0,
                  0,
                  "MyTitle",
                  "Wnd"},
        ParseCase{
            "SpacesRemovedEverywhere", "title = My Game  Title & execute= a b ", {}, "", "ab", 0, 0, "MyGameTitle", ""},
        ParseCase{"OtherWhiteSpaceKept", "title=a\tb&execute=\nx", {}, "", "\nx", 0, 0, "a\tb", ""},
        ParseCase{"DigitsThenLetters", "kindid=12abc&serverid=7", {}, "", "", 12, 7, "", ""},
        ParseCase{"LettersOnly", "kindid=abc&serverid=x1", {}, "", "", 0, 0, "", ""},
        ParseCase{"EmptyNumbers", "kindid=&serverid=", {}, "", "", 0, 0, "", ""},
        ParseCase{"NumbersModulo65536", "kindid=70000&serverid=-1", {}, "", "", 4464, 65535, "", ""},
        ParseCase{"SignsAndTrim", "kindid=\t+42\t&serverid=-65537", {}, "", "", 42, 65535, "", ""},
        ParseCase{"VeryLongNumberExactModulo", "kindid=123456789012345678901234567890", {}, "", "", 2770, 0, "", ""},
        ParseCase{"SignWithoutDigits", "kindid=-&serverid=+x", {}, "", "", 0, 0, "", ""},
        ParseCase{"EmptyClassThenNextPair", "class=&title=T", {}, "", "", 0, 0, "T", ""},
        ParseCase{"FirstOccurrenceWins", "execute=first&execute=second", {}, "", "first", 0, 0, "", ""},
        ParseCase{"UnknownKeyIgnored", "color=red&execute=c", {}, "", "c", 0, 0, "", ""},
        ParseCase{"LongerKeyEndingInClassComesFirst", "subclass=Sub&class=Real", {}, "", "", 0, 0, "", "Sub"},
        ParseCase{"KeyFoundInsideAValue", "title=xurl=inner&url=outer", {"inner"}, "", "", 0, 0, "xurl=inner", ""},
        ParseCase{"LastValueRunsToEnd", "execute=a&title=Last Words", {}, "", "a", 0, 0, "LastWords", ""},
        ParseCase{"ValueKeepsEqualsSigns", "url=http://h/u.xml?a=b", {"http://h/u.xml?a=b"}, "", "", 0, 0, "", ""},
        ParseCase{"Utf8Untouched", "title=自动 更新ä&class=类", {}, "", "", 0, 0, "自动更新ä", "类"}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// What the front ends receive: every field of the text in one of the two
// values, the rest of the run's settings at their defaults.
TEST(LaunchSettingsTest, EveryFieldReachesTheRunOrTheClient) {
  // Each field gets a distinct value, so two fields swapped on the way would show up.
  LaunchOptions options;
  ParseLaunchParameters(
      "url=http://a/u.xml|http://b/u.xml&execute=Game&error=http://e/&kindid=12&serverid=34&class=GameWnd&title=Hi",
      &options);

  // Both values of fullCheck are tried because it comes from the caller, not from the launch text.
  for (const bool fullCheck : {false, true}) {
    const RunSettings settings = RunSettingsFrom(options, fullCheck);
    EXPECT_EQ(settings.manifestUrls, (std::vector<std::string>{"http://a/u.xml", "http://b/u.xml"}));
    EXPECT_EQ(settings.fullCheck, fullCheck);
    // The limits are compared with a default-constructed TransferLimits rather than fixed numbers,
    // so changing a default does not break this test.
    EXPECT_EQ(settings.transferLimits.connectTimeoutSeconds, TransferLimits{}.connectTimeoutSeconds);
    EXPECT_EQ(settings.transferLimits.stallSeconds, TransferLimits{}.stallSeconds);
    EXPECT_FALSE(settings.trustedKeys.has_value());
  }

  // The fields not used by the run settings arrive here: the program to execute, the error
  // address, the two numbers and the window texts.
  const ClientSettings client = ClientSettingsFrom(options);
  EXPECT_EQ(client.execute, "Game");
  EXPECT_EQ(client.error, "http://e/");
  EXPECT_EQ(client.kindid, 12);
  EXPECT_EQ(client.serverid, 34);
  EXPECT_EQ(client.className, "GameWnd");
  EXPECT_EQ(client.title, "Hi");
}

// The arguments are the text, the key with its equals sign, and the end marker. A key that is
// absent gives an empty string. The value runs up to the first end marker, so ";" cuts "x;y" to
// "x", and an empty marker takes everything to the end of the text, "&" included.
TEST(ExtractParamTest, FindsKeyWhateverItsCaseAndKeepsTheValue) {
  EXPECT_EQ(ExtractParam("a=1&KEY=VaLuE&b=2", "key=", "&"), "VaLuE");
  EXPECT_EQ(ExtractParam("a=1", "key=", "&"), "");
  EXPECT_EQ(ExtractParam("key=x&", "key=", "&"), "x");
  EXPECT_EQ(ExtractParam("key=x;y", "KEY=", ";"), "x");
  EXPECT_EQ(ExtractParam("key=x&y", "key=", ""), "x&y");
}

TEST(DefaultLaunchTextTest, NamesTheClientAndTheDefaultManifestWithTheFirstRandomNumber) {
  // The generator's first value before any srand call, as the program sees it at start-up.
  const int expectedNumber = [] {
    // The C standard makes rand behave as if srand(1) had been called when no seed was set, so
    // this reproduces the first number of a fresh process whatever ran before.
    std::srand(1);  // the documented state before any srand call
    // The remainder keeps the number between 0 and 9999999.
    return std::rand() % 10000000;
  }();
  // Computing the expected number used up the first value of the sequence, so the generator is
  // reset again. DefaultLaunchText must take its number from the first rand call after this.
  std::srand(1);
  const std::string text = DefaultLaunchText();
  EXPECT_EQ(text, std::string("execute=Tandora.exe&url=") + UPDATER_DEFAULT_MANIFEST_URL + "?" +
                      std::to_string(expectedNumber));

  // The default text is also parsed back, which shows that the number after the question mark
  // stays part of the address and that the keys it leaves out give empty or zero fields.
  LaunchOptions options;
  ParseLaunchParameters(text, &options);
  EXPECT_EQ(options.execute, "Tandora.exe");
  // This has to be an assertion that ends the test, because the next line reads the first element
  // and an empty list would make that access invalid.
  ASSERT_EQ(options.urls.size(), 1u);
  EXPECT_EQ(options.urls[0], std::string(UPDATER_DEFAULT_MANIFEST_URL) + "?" + std::to_string(expectedNumber));
  EXPECT_EQ(options.error, "");
  EXPECT_EQ(options.kindid, 0);
  EXPECT_EQ(options.serverid, 0);
  EXPECT_EQ(options.title, "");
  EXPECT_EQ(options.className, "");
}

}  // namespace

}  // namespace updater
