/*
 * Pins down how a downloaded manifest body turns into file entries, and how an entry's path and
 * name turn into a place under the client directory. Most tests pass a literal body to
 * ReadManifest, which gives a plain list of entries, or to ReadManifestDocument, which also tells
 * a body that is no manifest from a manifest without files. The helpers ReadSize, NestsDeeperThan
 * and BuildLocalPath are called directly with tables of inputs, where neighbouring rows often
 * differ in one detail to mark the edge of a rule. Nothing is shared between the tests beyond the
 * small functions that build bodies.
 */
#include "engine/manifest/ManifestReader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace updater {

namespace {

// Puts `files` below two open elements, manifest and filelist. The nesting test counts on exactly
// these two levels, so another wrapper here would shift its limits by one.
std::string Manifest(const std::string& files) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<manifest><filelist>" + files + "</filelist></manifest>";
}

// Names, paths, versions and digests lose surrounding white space, line breaks included, but a
// flag is compared as written: ' YES', 'YES ', 'yes' and 'Yes' all leave it false. Of the four url
// elements two survive, since a blank one and an empty one add nothing, while CDATA counts as
// text.
TEST(ManifestReaderTest, ReadsEveryAttributeTrimmedAndFlagsOnlyForExactYes) {
  const std::vector<FileEntry> entries =
      ReadManifest(Manifest("<file name=' a.dll ' path='\tbin/data ' version=' 1.2 ' md5=' \r\nabc ' size='12'"
                            " must='YES' register='YES' execute='YES' unzip='YES'>"
                            "<url> http://one/a </url><url>   </url><url><![CDATA[http://two/a]]></url><url/></file>"
                            "<file name='b' must='yes' register=' YES' execute='YES ' unzip='Yes'/>"));
  ASSERT_EQ(entries.size(), 2u);
  const FileEntry& a = entries[0];
  EXPECT_EQ(a.name, "a.dll");
  EXPECT_EQ(a.path, "bin/data");
  EXPECT_EQ(a.version, "1.2");
  EXPECT_EQ(a.md5, "abc");
  EXPECT_EQ(a.size, 12u);
  EXPECT_TRUE(a.must && a.registerServer && a.execute && a.unzip);
  EXPECT_EQ(a.urls, (std::vector<std::string>{"http://one/a", "http://two/a"}));
  const FileEntry& b = entries[1];
  EXPECT_EQ(b.name, "b");
  EXPECT_EQ(b.path, "");
  EXPECT_EQ(b.md5, "");
  EXPECT_EQ(b.size, 0u);
  EXPECT_FALSE(b.must || b.registerServer || b.execute || b.unzip);
  EXPECT_TRUE(b.urls.empty());
}

// A hand-written address with a space is requested encoded, as raw UTF-8 is;
// one holding a control character stays as written, to be refused so.
TEST(ManifestReaderTest, AnAddressWithASpaceIsEncoded) {
  // The first address shows the order of the steps: the outer blanks are trimmed before the inner
  // space becomes %20, otherwise they would be encoded too. In the third the tab switches encoding
  // off for the whole address, so its ordinary space stays a space as well.
  const std::vector<FileEntry> entries =
      ReadManifest(Manifest("<file name='a'><url> http://h/my file.dat </url><url>http://h/游戏 2.dat?v=a b</url>"
                            "<url>http://h/a\tb c</url></file>"));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].urls,
            (std::vector<std::string>{"http://h/my%20file.dat", "http://h/游戏%202.dat?v=a%20b", "http://h/a\tb c"}));
}

TEST(ManifestReaderTest, TheFirstOfARepeatedAttributeCountsAndNoEntryInheritsFromTheOneBefore) {
  // The first element fills nearly every field so that anything carried over would show in the
  // second, which sets only name, size and must. In the second the earlier value stands even where
  // the later one looks more meaningful: must='no' is kept over must='YES', and size 7 over 9.
  const std::vector<FileEntry> entries =
      ReadManifest(Manifest("<file name='full' path='p' version='2' md5='m' sha256='s' size='5' mode='0755' must='YES'>"
                            "<url>http://h/full</url><url>http://m/full</url>"
                            "<blocks ranges='http://h/full'>http://h/full.blocks</blocks></file>"
                            "<file name='first' size='7' name='second' must='no' must='YES' size='9'/>"));
  ASSERT_EQ(entries.size(), 2u);
  // Proves that the first entry really had a mode; without this, finding Absent in the second
  // would say nothing about inheritance.
  EXPECT_EQ(entries[0].mode.reading, FileMode::Reading::Bits);
  const FileEntry& repeated = entries[1];
  EXPECT_EQ(repeated.name, "first");
  EXPECT_EQ(repeated.size, 7u);
  EXPECT_FALSE(repeated.must);
  EXPECT_EQ(repeated.path, "");
  EXPECT_EQ(repeated.version, "");
  EXPECT_EQ(repeated.md5, "");
  EXPECT_EQ(repeated.sha256, "");
  EXPECT_EQ(repeated.mode.reading, FileMode::Reading::Absent);
  EXPECT_TRUE(repeated.urls.empty());
  EXPECT_TRUE(repeated.deltas.empty());
}

TEST(ManifestReaderTest, BlocksElementsNameTheIndexAndThePlainFileAndNeedBoth) {
  const auto entries = ReadManifest(
      "<manifest><filelist><file name=\"a.pak\" md5=\"x\"><url>http://h/a.pak.packed</url>"
      "<blocks ranges=\" http://h/a.pak \"> http://h/a.pak.blocks </blocks>"
      "<blocks>http://m/a.pak.blocks</blocks>"
      "<blocks ranges=\"http://m/a.pak\"></blocks>"
      "<blocks ranges=\"http://n/a.pak\">http://n/a.pak.blocks</blocks>"
      "</file></filelist></manifest>");
  ASSERT_EQ(entries.size(), 1u);
  // Of four blocks elements the second lacks ranges and the third has no text, so both are
  // dropped. The remaining two close up in document order, which is why the fourth element is
  // found at index 1.
  ASSERT_EQ(entries[0].deltas.size(), 2u);
  EXPECT_EQ(entries[0].deltas[0].index, "http://h/a.pak.blocks");
  EXPECT_EQ(entries[0].deltas[0].ranges, "http://h/a.pak");
  EXPECT_EQ(entries[0].deltas[1].index, "http://n/a.pak.blocks");
  EXPECT_EQ(entries[0].urls, std::vector<std::string>{"http://h/a.pak.packed"});
}

TEST(ManifestReaderTest, TakesOnlyFileElementsOfTheFirstFilelistOfTheFirstManifest) {
  // Only direct children of the filelist count: the file inside group is passed over although it
  // is well formed, and the search goes on after it to find '2'.
  const std::vector<FileEntry> entries = ReadManifest(
      "<manifest><other name='x'/><filelist><file name='1'/><note name='n'/>"
      "<group><file name='nested'/></group><file name='2'/></filelist>"
      "<filelist><file name='second list'/></filelist></manifest>");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "1");
  EXPECT_EQ(entries[1].name, "2");
}

TEST(ManifestReaderTest, BodiesWithoutAUsableFileListGiveNoEntries) {
  // The bodies fail at different points: nothing to parse, another root, a document cut off, a
  // wrong letter case, no filelist, a manifest below the root, and binary data. The cut-off one
  // holds a complete file element, and still no partial list may come out of it.
  const char* bodies[] = {
      "",
      "<html><body>Not Found</body></html>",
      "<manifest><filelist><file name='a'/>",  // not well-formed
      "<Manifest><filelist><file name='a'/></filelist></Manifest>",
      "<manifest><file name='a'/></manifest>",
      "<root><manifest><filelist><file name='a'/></filelist></manifest></root>",
      "\x89PNG\r\n\x1a\n binary",
  };
  for (const char* body : bodies) EXPECT_TRUE(ReadManifest(body).empty()) << body;
}

// Which bodies are a manifest at all (the others are a failed attempt), and
// the root's release stamp and the entries' sha256.
TEST(ManifestReaderTest, ADocumentIsAManifestOnlyWithAManifestElementAtItsTop) {
  for (const char* body : {"", "<html><body>Not Found</body></html>", "<manifest><filelist><file name='a'/>",
                           "<Manifest/>", "<root><manifest/></root>", "\x89PNG\r\n\x1a\n binary"}) {
    EXPECT_FALSE(ReadManifestDocument(body)) << body;
  }
  // ReadManifest gives an empty list for a manifest without a filelist just as for an error page.
  // Here the two differ: a document is returned and merely has no files.
  for (const char* body :
       {"<manifest/>", "<manifest><file name='a'/></manifest>", "<?xml version='1.0'?><manifest/>"}) {
    ASSERT_TRUE(ReadManifestDocument(body)) << body;
    EXPECT_TRUE(ReadManifestDocument(body)->files.empty()) << body;
  }
  const auto document = ReadManifestDocument(
      "<manifest release=' 42 ' expires='2030-01-01T00:00:00Z'><filelist>"
      "<file name='a' sha256=' " +
      std::string(64, 'f') + " '/><file name='b'/></filelist></manifest>");
  ASSERT_TRUE(document);
  EXPECT_EQ(document->release, "42");
  EXPECT_EQ(document->expires, "2030-01-01T00:00:00Z");
  ASSERT_EQ(document->files.size(), 2u);
  EXPECT_EQ(document->files.Sha256(0), std::string(64, 'f'));
  EXPECT_EQ(document->files.Sha256(1), "");
}

TEST(ManifestReaderTest, DetectsTheEncoding) {
  // "更新.dll" in UTF-16 little endian with a byte order mark.
  const std::u16string text = u"<manifest><filelist><file name='更新.dll'/></filelist></manifest>";
  // The bytes are appended one by one because the text is full of zero bytes: '<' becomes 3C 00,
  // and a C string would end there. The low byte goes first to agree with the mark, so U+66F4 is
  // written as F4 66.
  std::string body = "\xFF\xFE";
  for (char16_t unit : text) {
    body += static_cast<char>(unit & 0xFF);
    body += static_cast<char>(unit >> 8);
  }
  const std::vector<FileEntry> entries = ReadManifest(body);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "更新.dll");
}

// Reading stops at the first character that is no digit, so "12abc" gives 12. A negative number or
// one beyond 64 bits gives 0 instead of wrapping or sticking at the maximum: 18446744073709551615
// is the largest value kept, and one more reads as 0.
TEST(ManifestReaderTest, ReadsSizesAsSixtyFourBitNumbers) {
  const struct {
    const char* text;
    std::uint64_t size;
  } cases[] = {
      {"0", 0},
      {"1234", 1234},
      {"0x10", 16},
      {"0XfF", 255},
      {"99999999999", 99999999999ull},
      {"18446744073709551615", 18446744073709551615ull},
      {"0xFFFFFFFFFFFFFFFF", 18446744073709551615ull},
      {"18446744073709551616", 0},  // does not fit
      {"0x10000000000000000", 0},
      {"  42", 42},
      {"+7", 7},
      {"12abc", 12},
      {"-5", 0},
      {"-0x10", 0},
      {"abc", 0},
      {"", 0},
      {"0x", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadSize(c.text), c.size) << c.text;
  // The same reading has to hold through a whole manifest; the value is above 4294967295, so a
  // 32-bit step on the way would change it.
  const std::vector<FileEntry> entries = ReadManifest(Manifest("<file name='big' size='99999999999'/>"));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].size, 99999999999ull);
}

// One chain of elements, each inside the one before: Nested(3) is three opening tags followed by
// three closing ones, so `depth` is exactly the deepest level reached.
std::string Nested(std::size_t depth, const std::string& open = "<e>", const std::string& close = "</e>") {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += open;
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

// UTF-16 little endian of ASCII `text`, with its byte order mark.
std::string Utf16(const std::string& text) {
  std::string wide = "\xFF\xFE";
  for (const char c : text) {
    // An ASCII character's code unit is the character itself with a zero high byte after it. This
    // holds for ASCII only; the bytes of a longer UTF-8 sequence would each turn into a unit of
    // their own.
    wide += c;
    wide += '\0';
  }
  return wide;
}

// With a limit of 3, three open levels pass and the fourth is too deep. The rows that stay within
// it hold decoys which a plain count of '<' would take for a fourth level, such as tags in
// comments, CDATA or quoted values. The unclosed rows show that the count needs no well-formed
// document.
TEST(ManifestReaderTest, CountsNestingOnTheMarkupAndNeverLessThanAParserOpens) {
  const struct {
    const char* name;
    std::string body;
    bool deeper;  // than 3
  } cases[] = {
      {"ThreeLevels", Nested(3), false},
      {"FourLevels", Nested(4), true},
      {"SelfClosingOpensNothing", "<a><b><c><d/><d x='1'/></c></b></a>", false},
      {"SiblingsDoNotAddUp", "<a><b><c/></b><b><c></c></b><b/></a>", false},
      {"CommentsCdataAndInstructionsHoldNoTags",
       "<?xml version='1.0'?><!-- <x><x><x><x> --><a><b><![CDATA[<x><x><x><x>]]><?pi <x><x><x><x>?></b></a>", false},
      {"QuotedValuesHoldNoTags", "<a t='<x><x><x><x>'><b u=\"/>\"><c/></b></a>", false},
      {"DeclarationsAreSkippedOneByOne", "<!DOCTYPE a [<!ENTITY e '>'>]><a><b><c><d>", true},
      {"AnUnclosedDocumentCountsAsFarAsItGoes", "<a><b><c><d>", true},
      {"Utf16IsReadByCodeUnit", Utf16(Nested(4)), true},
      {"Utf16WithinTheLimit", Utf16(Nested(3)), false},
  };
  for (const auto& c : cases) EXPECT_EQ(NestsDeeperThan(c.body, 3), c.deeper) << c.name;
}

TEST(ManifestReaderTest, RefusesAManifestNestedBeyondTheLimitBeforeBuildingItsTree) {
  const std::string file = "<file name='a'><url>http://h/a</url></file>";
  // The wrapper's two levels plus kMaxManifestNesting - 2 come to exactly the limit, which is
  // still accepted. The file element beside the chain closes before it begins and adds no depth.
  EXPECT_TRUE(ReadManifestDocument(Manifest(file + Nested(kMaxManifestNesting - 2))).has_value());
  // Far deeper than a stack could take in a recursive walk: refused, no crash.
  EXPECT_FALSE(ReadManifestDocument(Manifest(file + Nested(200000))).has_value());
  // One level more than the accepted case, so the two together fix the limit to the exact level.
  EXPECT_FALSE(ReadManifestDocument(Manifest(Nested(kMaxManifestNesting - 1))).has_value());
}

// Backslashes count as separators and dot segments are resolved before the result is judged, so
// '..' is fine as long as the end stays under the root. A leading '/' in the path is refused, yet
// a single leading backslash is dropped. The updater's own names are judged at the resolved place:
// "bin/.." with update.checkcache is refused, while update.log in bin is an ordinary file.
TEST(ManifestReaderTest, BuildsLocalPathsInsideTheClientDirectory) {
  using Refusal = LocalPath::Refusal;
  const struct {
    const char* path;
    const char* name;
    // Tells which part is to blame: "../.." leaving the root through the path is PathOutside, but
    // the same climb written in the name, as in "../../a.dll" under bin, is NameInvalid.
    Refusal refusal;
    const char* local;
  } cases[] = {
      {"bin/data", "a.dll", Refusal::None, "/game/bin/data/a.dll"},
      {"\\bin\\data\\", "a.dll", Refusal::None, "/game/bin/data/a.dll"},
      {"/bin/data/", "a.dll", Refusal::PathAbsolute, ""},
      {"/", "a.dll", Refusal::PathAbsolute, ""},
      {"bin//data", "a.dll", Refusal::None, "/game/bin/data/a.dll"},
      {"", "a.dll", Refusal::None, "/game/a.dll"},
      {"\\", "a.dll", Refusal::None, "/game/a.dll"},
      {"bin/../data", "a.dll", Refusal::None, "/game/data/a.dll"},
      {"./bin", "a.dll", Refusal::None, "/game/bin/a.dll"},
      {"bin", "sub\\a.dll", Refusal::None, "/game/bin/sub/a.dll"},
      {"bin", "../a.dll", Refusal::None, "/game/a.dll"},
      {"..", "a.dll", Refusal::PathOutside, ""},
      {"..\\..\\etc", "a.dll", Refusal::PathOutside, ""},
      {"bin/../..", "a.dll", Refusal::PathOutside, ""},
      {"C:\\Windows", "a.dll", Refusal::PathOutside, ""},
      {"\\\\server\\share", "a.dll", Refusal::PathOutside, ""},
      {"bin", "", Refusal::NameInvalid, ""},
      {"bin", "..", Refusal::NameInvalid, ""},
      {"bin", ".", Refusal::NameInvalid, ""},
      {"bin", "sub/", Refusal::NameInvalid, ""},
      {"bin", "../../a.dll", Refusal::NameInvalid, ""},
      {"bin", "/etc/passwd", Refusal::NameInvalid, ""},
      {"bin", "\\a.dll", Refusal::NameInvalid, ""},
      {"", "C:a.dll", Refusal::NameInvalid, ""},
      // Control characters anywhere, DEL included.
      {"bin", "a\x1b[2J.dll", Refusal::ControlCharacter, ""},
      {"bin", "a\x07.dll", Refusal::ControlCharacter, ""},
      {"bin", "a\n.dll", Refusal::ControlCharacter, ""},
      {"bin\tdata", "a.dll", Refusal::ControlCharacter, ""},
      {"bin", "a\x7f.dll", Refusal::ControlCharacter, ""},
      {"bin", "a\xc3\xa9.dll", Refusal::None, "/game/bin/a\xc3\xa9.dll"},
      // The updater's own files: another entry's partial download, its
      // temporaries, the files kept in the client's directory.
      {"bin", "a.dll.dcw", Refusal::OwnFile, ""},
      {"bin", "a.dll.dcw.body-Ab12Cd", Refusal::OwnFile, ""},
      {"bin", "a.dll.dcw.delta", Refusal::OwnFile, ""},
      {"bin", "a.dll.unpack-Ab12Cd", Refusal::OwnFile, ""},
      {"", "update.log", Refusal::OwnFile, ""},
      {"\\", "update.lock", Refusal::OwnFile, ""},
      {"bin/..", "update.checkcache", Refusal::OwnFile, ""},
      {"", "update.release", Refusal::OwnFile, ""},
      {"", "update.release.tmp-Ab12Cd", Refusal::OwnFile, ""},
      {"bin", "../x.dcw", Refusal::OwnFile, ""},
      // Near misses are ordinary files.
      {"bin", "update.log", Refusal::None, "/game/bin/update.log"},
      {"", "a.dcwx", Refusal::None, "/game/a.dcwx"},
      {"", "a.unpack-short", Refusal::None, "/game/a.unpack-short"},
      {"", "update.xml", Refusal::None, "/game/update.xml"},
      {"x.dcw", "a.dll", Refusal::None, "/game/x.dcw/a.dll"},
  };
  for (const auto& c : cases) {
    const LocalPath local = BuildLocalPath("/game", c.path, c.name);
    EXPECT_EQ(local.refusal, c.refusal) << c.path << " + " << c.name;
    // Checked for refused rows too: their path must be empty, so that a caller that overlooks the
    // refusal has no usable path in hand.
    EXPECT_EQ(local.path, c.local) << c.path << " + " << c.name;
  }
  // A root that already ends in a separator must not gain a second one, which would give
  // "//bin/a.dll".
  EXPECT_EQ(BuildLocalPath("/", "bin", "a.dll").path, "/bin/a.dll");
}

}  // namespace

}  // namespace updater
