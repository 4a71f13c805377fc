// The block index format: what is written reads back, and damaged or hostile
// index bytes are refused before anything is allocated from them.
#include "engine/fetch/BlockIndex.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <functional>
#include <string>

#include "engine/fetch/RollingChecksum.h"
#include "tests/support/FileContents.h"
#include "tests/support/TemporaryDirectory.h"

namespace updater {

namespace {

// Bytes that look random but are the same on every run. The seed is fixed, so two calls with one
// size give equal content and a shorter content is the start of a longer one.
std::string Content(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 12345;
  for (char& c : bytes) {
    state = state * 1103515245u + 12345u;
    // Takes bits 23 to 30 of the state. The low bits of a generator modulo 2^32 repeat quickly
    // (bit 0 just alternates), which would make blocks of the content equal to each other.
    c = static_cast<char>(state >> 23);
  }
  return bytes;
}

// Index bytes changed by `change`, with the trailing checksum made right again,
// so that the header checks are reached.
std::string Resealed(std::string bytes, const std::function<void(std::string&)>& change) {
  change(bytes);
  // Measured after the change, so a change of the length would be counted too. The bytes must
  // still be at least as long as the checksum, or the subtraction wraps.
  const std::size_t body = bytes.size() - BlockIndex::kChecksumBytes;
  unsigned char digest[16];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(bytes.data()), body, nullptr, 0);
  bytes.replace(body, 16, reinterpret_cast<const char*>(digest), 16);
  return bytes;
}

// Overwrites four bytes in place, lowest first: 0x3FF becomes FF 03 00 00. The string must already
// reach to `at` + 4. The damages below use it on the header's version (8), block size (12), file
// length (16 and 20), block count (40) and strong hash length (44).
void Put32At(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

TEST(BlockIndexTest, WrittenIndexReadsBackWithItsDigestAndBlocks) {
  const std::string content = Content(5000);
  const BlockIndex index = IndexOfBytes(content, 1024);
  ASSERT_EQ(index.blocks.size(), 5u);
  // Four full blocks take 4096 bytes, so the last one holds 904.
  EXPECT_EQ(index.BlockLength(4), 5000u - 4096u);

  const std::optional<BlockIndex> read = DecodeBlockIndex(EncodeBlockIndex(index));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->blockSize, 1024u);
  EXPECT_EQ(read->fileLength, 5000u);
  EXPECT_EQ(read->md5, index.md5);
  // The hashes are computed again from the content, not taken from `index`, so a wrong hash stored
  // when the index was built shows here even if it survives the round trip.
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(read->blocks[i].weak, RollingChecksum::Of(content.data() + i * 1024, index.BlockLength(i)));
    EXPECT_EQ(read->blocks[i].strong,
              StrongBlockHash(content.data() + i * 1024, index.BlockLength(i), BlockIndex::kVersion));
  }
}

// Known digests (computed apart from this code, with Python's hashlib): the
// first 8 bytes of SHA-256 for version 2 and of BLAKE2b-128 for version 1,
// over lengths on both sides of SHA-256's padding and 64-byte block and of
// BLAKE2b's 128-byte block. Byte i of the input is (7 * i + 3) mod 256, but
// for "abc".
TEST(BlockIndexTest, StrongHashesAreTheKnownDigestsOfEachVersion) {
  struct Case {
    std::string input;
    const char* version2;
    const char* version1;
  };
  const auto pattern = [](std::size_t size) {
    std::string bytes(size, '\0');
    // The mask keeps the low byte: i = 36 gives 255, and i = 37 gives 262, which becomes 6.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((7 * i + 3) & 0xFF);
    return bytes;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c14", "cae66941d9efbd40"},
      {"abc", "ba7816bf8f01cfea", "cf4ab791c62b8d2b"},
      {pattern(55), "e7313d333c272e63", "3b7e8c275ccd83ca"},
      {pattern(56), "4324d65f3c103567", "72c2ebecfb97e679"},
      {pattern(128), "d2742f1f4ac6bb7c", "8e0cf9bb1b36fa6c"},
      {pattern(129), "307f8fc2c1622b92", "6cefde50e4008690"},
      {pattern(16384), "ab571d12466f75ae", "e3292efa1ee8e96b"},
  };
  const auto hex = [](const std::array<std::uint8_t, 8>& strong) {
    std::string text;
    // The comma makes both appends the loop's body, high half first: 0xe3 gives "e3", and eight
    // bytes give the 16 digits of the table.
    for (const std::uint8_t byte : strong) text += "0123456789abcdef"[byte >> 4], text += "0123456789abcdef"[byte & 15];
    return text;
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hex(StrongBlockHash(c.input.data(), c.input.size(), 2)), c.version2) << c.input.size() << " bytes";
    EXPECT_EQ(hex(StrongBlockHash(c.input.data(), c.input.size(), 1)), c.version1) << c.input.size() << " bytes";
  }
}

// An index of the first version (what earlier releases published) still reads
// and keeps its version, so that its blocks are matched with its own hash.
TEST(BlockIndexTest, FirstVersionIndexReadsBackAsTheFirstVersion) {
  const std::string content = Content(5000);
  const BlockIndex index = IndexOfBytes(content, 1024, BlockIndex::kFirstVersion);
  const std::optional<BlockIndex> read = DecodeBlockIndex(EncodeBlockIndex(index));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->version, BlockIndex::kFirstVersion);
  EXPECT_EQ(read->blocks[1].strong, StrongBlockHash(content.data() + 1024, 1024, BlockIndex::kFirstVersion));
  // Shows that the two versions' hashes differ for this block, without which the line above could
  // not tell which one was stored.
  EXPECT_NE(read->blocks[1].strong, StrongBlockHash(content.data() + 1024, 1024, BlockIndex::kVersion));
  // An index built with no version named is of the current one, and that too survives the round
  // trip.
  EXPECT_EQ(DecodeBlockIndex(EncodeBlockIndex(IndexOfBytes(content, 1024)))->version, BlockIndex::kVersion);
}

TEST(BlockIndexTest, FileIndexEqualsTheIndexOfItsBytes) {
  TemporaryDirectory directory("block-index");
  const std::string content = Content(70000);
  WriteFile(directory.path() / "data.bin", content);
  const auto built = BuildBlockIndex((directory.path() / "data.bin").string(), 4096);
  ASSERT_TRUE(built.has_value());
  // Comparing the encoded bytes covers the header, the blocks and the checksum at once. 70000
  // bytes make 17 full blocks of 4096 and a last one of 368.
  EXPECT_EQ(EncodeBlockIndex(*built), EncodeBlockIndex(IndexOfBytes(content, 4096)));
  EXPECT_FALSE(BuildBlockIndex((directory.path() / "missing.bin").string(), 4096).has_value());
}

TEST(BlockIndexTest, RollingTheWeakChecksumEqualsComputingItAfresh) {
  const std::string content = Content(3000);
  RollingChecksum checksum;
  checksum.Reset(content.data(), 700);
  // The checksum is never reset, so an error in one step is carried into those after it. The last
  // start is 2300, whose window ends at the content's last byte.
  for (std::size_t start = 1; start + 700 <= content.size(); ++start) {
    // The window moves by one: for start 1, byte 0 leaves and byte 700 enters. The casts keep
    // bytes above 127 positive where char is signed.
    checksum.Roll(static_cast<std::uint8_t>(content[start - 1]), static_cast<std::uint8_t>(content[start + 699]));
    ASSERT_EQ(checksum.value(), RollingChecksum::Of(content.data() + start, 700)) << start;
  }
}

// The floor is 4096, for an empty file as for 4 MiB, and the ceiling 1 MiB. Between them the block
// count grows as well: 1 GiB makes 32768 blocks and 10 GiB makes 81920.
TEST(BlockIndexTest, BlockSizeGrowsWithTheFileWithinItsBounds) {
  EXPECT_EQ(ChooseBlockSize(0), 4096u);
  EXPECT_EQ(ChooseBlockSize(4u << 20), 4096u);
  EXPECT_EQ(ChooseBlockSize(1ull << 30), 32768u);
  EXPECT_EQ(ChooseBlockSize(10ull << 30), 131072u);
  EXPECT_EQ(ChooseBlockSize(1ull << 50), 1u << 20);
}

// One way to spoil a good index. `apply` returns a changed copy, so the shared good index stays
// whole for the other rows.
struct Damage {
  const char* name;
  std::function<std::string(const std::string&)> apply;
};

const std::string kGood = EncodeBlockIndex(IndexOfBytes(Content(5000), 1024));

// Rows without Resealed have a wrong size or a checksum that does not fit. Those with it carry a
// correct checksum, so only the header's own values can get them refused, such as a count of 6
// where 5000 bytes in blocks of 1024 make 5.
const Damage kDamages[] = {
    {"Empty", [](const std::string&) { return std::string(); }},
    {"HeaderOnly", [](const std::string& good) { return good.substr(0, BlockIndex::kHeaderBytes); }},
    {"Truncated", [](const std::string& good) { return good.substr(0, good.size() - 1); }},
    {"TrailingByte", [](const std::string& good) { return good + "x"; }},
    {"ByteFlippedInABlock",
     [](std::string bytes) {
       // Lands in the first block's entry, where any value is possible, so only the checksum can
       // tell.
       bytes[BlockIndex::kHeaderBytes + 5] ^= 1;
       return bytes;
     }},
    {"ByteFlippedInTheChecksum",
     [](std::string bytes) {
       bytes.back() ^= 1;
       return bytes;
     }},
    {"WrongMagic", [](const std::string& good) { return Resealed(good, [](std::string& b) { b[0] = 'X'; }); }},
    {"NewerVersion",
     [](const std::string& good) {
       return Resealed(good, [](std::string& b) { Put32At(b, 8, BlockIndex::kVersion + 1); });
     }},
    {"VersionZero", [](const std::string& good) { return Resealed(good, [](std::string& b) { Put32At(b, 8, 0); }); }},
    {"BlockSizeTooSmall",
     [](const std::string& good) { return Resealed(good, [](std::string& b) { Put32At(b, 12, 16); }); }},
    {"BlockSizeTooLarge",
     [](const std::string& good) { return Resealed(good, [](std::string& b) { Put32At(b, 12, 64u << 20); }); }},
    {"CountAboveTheLength",
     [](const std::string& good) { return Resealed(good, [](std::string& b) { Put32At(b, 40, 6); }); }},
    {"HugeCountAndLength",
     [](const std::string& good) {
       // The length becomes 0x3FFFFFFFFFF, one byte under 4 TiB, and the count 4294967295. Room
       // for that many strong hashes of 8 bytes would be about 32 GiB, so the count must be
       // refused before it sizes anything.
       return Resealed(good, [](std::string& b) {
         Put32At(b, 40, 0xFFFFFFFFu);
         Put32At(b, 16, 0xFFFFFFFFu);
         Put32At(b, 20, 0x3FFu);
       });
     }},
    {"CountAboveTheLimitWithMatchingLength",
     [](const std::string& good) {
       // The length is written as 512 times the count, all blocks full, so that the count is put
       // to the test for its size and not for disagreeing with the length.
       return Resealed(good, [](std::string& b) {
         Put32At(b, 12, 512);
         Put32At(b, 16, 512u * (BlockIndex::kMaxBlocks + 1));
         Put32At(b, 40, BlockIndex::kMaxBlocks + 1);
       });
     }},
    {"OtherStrongHashLength",
     [](const std::string& good) { return Resealed(good, [](std::string& b) { Put32At(b, 44, 16); }); }},
};

class BlockIndexDamageTest : public ::testing::TestWithParam<Damage> {};

// The reason must be given but its text is not compared, so a row also passes when another check
// than the one it is named for refuses it.
TEST_P(BlockIndexDamageTest, IsRefusedWithAReason) {
  std::string why;
  EXPECT_FALSE(DecodeBlockIndex(GetParam().apply(kGood), &why).has_value());
  EXPECT_FALSE(why.empty());
}

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Damages, BlockIndexDamageTest, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace updater
