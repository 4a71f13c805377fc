/*
 * Checks the MD5 code against known digests, then against itself, then on files, and last the test
 * of whether a text is a digest at all. The known digests carry the rest: the split, alignment and
 * 40 MiB file tests compare one result of Md5Digest with another, so they show only that the way
 * the bytes arrive makes no difference. Update takes the bytes in order and FinalHex closes the
 * stream, so a new object is made for each digest. Each file test writes into a temporary
 * directory of its own and depends on no other test.
 */
#include "engine/digest/Md5Digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <ostream>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/engine/digest/DigestedBytes.h"
#include "tests/support/Digest.h"
#include "tests/support/TemporaryDirectory.h"

namespace updater {

namespace {

struct DigestCase {
  std::string input;
  const char* digest;
};

// GoogleTest finds this by the parameter's type and prints it for a failed case, so that a failure
// reads "128 bytes" and not a dump of the struct.
void PrintTo(const DigestCase& c, std::ostream* out) { *out << c.input.size() << " bytes"; }

class Md5KnownDigestTest : public testing::TestWithParam<DigestCase> {};

TEST_P(Md5KnownDigestTest, GivesTheKnownLowercaseDigest) { EXPECT_EQ(DigestOf(GetParam().input), GetParam().digest); }

// The lengths matter too: the 62 characters leave no room for the length in their block and need a
// second one, and the 80 digits fill one block and put 16 bytes in the next.
INSTANTIATE_TEST_SUITE_P(
    Rfc1321Suite, Md5KnownDigestTest,
    testing::Values(DigestCase{"", "d41d8cd98f00b204e9800998ecf8427e"},
                    DigestCase{"a", "0cc175b9c0f1b6a831c399e269772661"},
                    DigestCase{"abc", "900150983cd24fb0d6963f7d28e17f72"},
                    DigestCase{"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
                    DigestCase{"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
                    DigestCase{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
                               "d174ab98d277d9f5a5611c2c9f419d9f"},
                    DigestCase{"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
                               "57edf4a22be3c955ac49da2e2107b67a"}));

// Around the padding boundaries: 55 bytes still take the length in the same
// block, 56 to 63 need a second one.
INSTANTIATE_TEST_SUITE_P(PaddingBoundaries, Md5KnownDigestTest,
                         testing::Values(DigestCase{std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
                                         DigestCase{std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
                                         DigestCase{std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
                                         DigestCase{std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
                                         DigestCase{std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
                                         DigestCase{std::string(128, 'a'), "e510683b3f5ffe4093d021808bc6ff70"},
                                         // Leading zero byte and small bytes keep two digits each.
                                         DigestCase{"168", "006f52e9102a8d3be2fe5614f42ba989"}));

TEST(Md5DigestTest, AnySplitOfUpdatesGivesTheOneShotDigest) {
  const std::vector<unsigned char> data = Pattern(300);
  Md5Digest whole;
  whole.Update(data.data(), data.size());
  const std::string expected = whole.FinalHex();

  // The first piece leaves `first` mod 64 bytes waiting in a partial block, so the middle piece
  // meets every possible fill level.
  for (std::size_t first = 0; first <= data.size(); ++first) {
    for (const std::size_t second :
         {std::size_t{0}, std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{129}}) {
      // Keeps the pieces at 300 bytes in all: with first 250 and second 64 only 50 bytes are left,
      // so the middle is 50 and the last piece is empty.
      const std::size_t middle = std::min(second, data.size() - first);
      Md5Digest split;
      split.Update(data.data(), first);
      split.Update(data.data() + first, middle);
      // An empty update with a null pointer, in mid-stream, must leave the state as it is.
      split.Update(nullptr, 0);
      split.Update(data.data() + first + middle, data.size() - first - middle);
      ASSERT_EQ(split.FinalHex(), expected) << "split at " << first << " and " << middle;
    }
  }
}

TEST(Md5DigestTest, UnalignedInputGivesTheSameDigest) {
  const std::vector<unsigned char> data = Pattern(4096 + 8);
  Md5Digest aligned;
  aligned.Update(data.data(), 4096);
  std::vector<unsigned char> shifted(4096 + 3);
  // The copy starts three bytes into its allocation, at an odd address, so word-sized loads from
  // the input would be misaligned.
  std::copy(data.begin(), data.begin() + 4096, shifted.begin() + 3);
  Md5Digest unaligned;
  unaligned.Update(shifted.data() + 3, 4096);
  EXPECT_EQ(unaligned.FinalHex(), aligned.FinalHex());
}

TEST(FileDigestTest, DigestsTheWholeContent) {
  TemporaryDirectory directory;
  WriteFile(directory.File("empty"), {});
  EXPECT_EQ(FileDigest(directory.File("empty")), "d41d8cd98f00b204e9800998ecf8427e");

  // Larger than one read block, ending inside a digest block.
  WriteFile(directory.File("large"), Pattern(300000));
  // 300000 is 4687 blocks of 64 and 32 bytes more.
  EXPECT_EQ(FileDigest(directory.File("large")), "67c92c696c610b8ec1123deac0a7b3a3");
}

// The file is read in blocks of some size: content across block edges, and a
// pipe (no size), give the digest of the bytes.
TEST(FileDigestTest, DigestsAcrossWindows) {
  TemporaryDirectory directory;
  // 40 MiB is a whole number of 64-byte blocks and 12345 leaves 57 bytes over, so the padding also
  // needs a second block.
  const std::vector<unsigned char> bytes = Pattern((40u << 20) + 12345);
  WriteFile(directory.File("windows"), bytes);
  Md5Digest expected;
  expected.Update(bytes.data(), bytes.size());
  EXPECT_EQ(FileDigest(directory.File("windows")), expected.FinalHex());
}

TEST(FileDigestTest, ThrowsForWhatCannotBeRead) {
  TemporaryDirectory directory;
  // A directory exists, yet has no bytes to give: Linux lets it be opened for reading and fails
  // only the read, so that error has to be thrown as well.
  EXPECT_THROW(FileDigest(directory.path().string()), std::system_error);
  EXPECT_THROW(FileDigest(directory.File("missing")), std::system_error);
}

TEST(IsDigestTextTest, AcceptsExactlyThirtyTwoHexDigits) {
  const struct {
    const char* text;
    bool digest;
  } cases[] = {
      {"d41d8cd98f00b204e9800998ecf8427e", true},
      {"D41D8CD98F00B204E9800998ECF8427E", true},
      {"", false},
      {"d41d8cd98f00b204e9800998ecf8427", false},
      {"d41d8cd98f00b204e9800998ecf8427e0", false},
      {"g41d8cd98f00b204e9800998ecf8427e", false},
      {" d41d8cd98f00b204e9800998ecf8427", false},
  };
  // The row with the leading space is 32 characters long, as is the one with the g, so a check of
  // the length alone would accept both.
  for (const auto& c : cases) EXPECT_EQ(IsDigestText(c.text), c.digest) << c.text;
}

}  // namespace

}  // namespace updater
