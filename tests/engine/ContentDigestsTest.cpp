/*
 * Checks the content digests against known values, whatever the size of the pieces fed in. The
 * helper creates a ContentDigests, passes the content through Update in order and takes the texts
 * from Finish, and the matching tests reuse its result as the computed side of a comparison. The
 * last test goes through a real file in a temporary directory and should give the same SHA-256 for
 * the same three bytes.
 */
#include "engine/ContentDigests.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/FileContents.h"
#include "tests/support/TemporaryDirectory.h"

namespace {

// Piece must not be zero, or the loop would not advance. The last piece is cut to what is left:
// "abc" in pieces of 7 is one Update of 3 bytes.
DigestTexts DigestsOf(const std::string& content, bool withSha256, std::size_t piece) {
  ContentDigests digests(withSha256);
  for (std::size_t at = 0; at < content.size(); at += piece) {
    digests.Update(content.data() + at, std::min(piece, content.size() - at));
  }
  return digests.Finish();
}

// FIPS 180-2 examples and RFC 1321's, fed whole and in odd pieces.
TEST(ContentDigestsTest, GivesTheStandardDigestsInAnyPieces) {
  const std::string abc = "abc";
  // 56 bytes: with the padding byte and the 8-byte length that makes 65, so a second 64-byte block
  // is needed.
  const std::string twoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{64}}) {
    EXPECT_EQ(DigestsOf(abc, true, piece).sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(DigestsOf(abc, true, piece).md5, "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(DigestsOf(twoBlocks, true, piece).sha256,
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  }
  // Empty content skips the loop, so Finish is called without an Update.
  EXPECT_EQ(DigestsOf("", true, 1).sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(DigestsOf(abc, false, 1).sha256, "");
}

TEST(ContentDigestsTest, MatchingChecksEveryDigestThatCanBeChecked) {
  const DigestTexts abc = DigestsOf("abc", true, 3);
  std::string upperSha = abc.sha256;
  for (char& c : upperSha) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // An empty expected SHA-256 is not checkable, so the MD5 decides alone.
  EXPECT_TRUE(DigestsMatch(abc, abc.md5, ""));
  EXPECT_TRUE(DigestsMatch(abc, abc.md5, upperSha));
  EXPECT_TRUE(DigestsMatch(abc, "not a digest", abc.sha256));  // md5 uncheckable: sha256 alone
  EXPECT_FALSE(DigestsMatch(abc, abc.md5, std::string(64, '0')));
  EXPECT_FALSE(DigestsMatch(abc, std::string(32, '0'), abc.sha256));
  EXPECT_FALSE(DigestsMatch(DigestsOf("abc", false, 3), abc.md5, abc.sha256));  // never computed: no match
}

TEST(ContentDigestsTest, Sha256TextIsSixtyFourHexDigits) {
  EXPECT_TRUE(IsSha256Text(std::string(64, 'a')));
  EXPECT_TRUE(IsSha256Text(std::string(64, 'F')));
  EXPECT_FALSE(IsSha256Text(std::string(63, 'a')));
  EXPECT_FALSE(IsSha256Text(std::string(65, 'a')));
  EXPECT_FALSE(IsSha256Text(std::string(63, 'a') + "g"));
}

TEST(ContentDigestsTest, FileContentDigestsReadsTheWholeFileOrThrows) {
  TemporaryDirectory directory("content-digests");
  WriteFile(directory.path() / "abc", "abc");
  EXPECT_EQ(FileContentDigests(directory.File("abc")).sha256,
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_THROW(FileContentDigests(directory.File("missing")), std::system_error);
  // A directory exists but has no content to read, so it must throw like a missing file.
  EXPECT_THROW(FileContentDigests(directory.path().string()), std::system_error);
}

}  // namespace
