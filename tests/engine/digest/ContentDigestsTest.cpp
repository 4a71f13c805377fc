/*
 * Feeds content to ContentDigests in pieces and checks the texts Finish returns: short inputs
 * against published values, generated streams against a run that stays on the caller's thread.
 * DigestsOf serves the short cases, while the parameterized suite builds its own objects so that
 * it can set the thread threshold and a small chunk. Either way the Update calls follow content
 * order and Finish comes last. The remaining tests cover comparing digests, recognising SHA-256
 * text and digesting a file.
 */
#include "engine/digest/ContentDigests.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "tests/support/FileContents.h"
#include "tests/support/TemporaryDirectory.h"

namespace updater {

namespace {

// `piece` must not be zero, or the loop over non-empty content would never advance. Empty content
// makes no Update call, so Finish alone gives the result.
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
  // These 56 bytes leave no room in one 64-byte block for the padding byte and 8-byte length, so
  // hashing takes a second block.
  const std::string twoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{64}}) {
    EXPECT_EQ(DigestsOf(abc, true, piece).sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(DigestsOf(abc, true, piece).md5, "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(DigestsOf(twoBlocks, true, piece).sha256,
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  }
  EXPECT_EQ(DigestsOf("", true, 1).sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(DigestsOf(abc, false, 1).sha256, "");
}

// Seeded by the count, so a given size yields the same bytes on every run and a failure can be
// repeated.
std::string Noise(std::size_t count) {
  std::mt19937 random(static_cast<std::uint32_t>(count));
  std::string bytes(count, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

constexpr std::size_t kChunk = 4096;  // a small ring, so that streams of a few KiB go round it
// Threading needs a size above the threshold, and no size exceeds this one.
constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

struct Stream {
  const char* name;
  std::size_t size;
  std::size_t piece;  // the caller's Update size
};

// Sizes of 4095, 4096 and 4097 bytes sit on either side of a chunk boundary. In the last row one
// Update of 20497 bytes spans more than five chunks.
const Stream kStreams[] = {
    {"Empty", 0, 1},
    {"OneByte", 1, 1},
    {"ChunkLessOne", kChunk - 1, 100},
    {"OneChunk", kChunk, kChunk},
    {"ChunkAndOne", kChunk + 1, 7},
    {"FullRing", ContentDigests::kRingChunks* kChunk, 1000},
    {"RoundTheRingManyTimesInOddPieces", 37 * kChunk + 123, 3333},
    {"PiecesLargerThanTheRing", 50 * kChunk + 1, 5 * kChunk + 17},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Stream's namespace;
// failures then show the name instead of raw bytes.
void PrintTo(const Stream& stream, std::ostream* out) { *out << stream.name; }

class ContentDigestsStreamTest : public ::testing::TestWithParam<Stream> {};

// The same texts whether SHA-256 is computed inline, on the thread from the
// first byte, or on the thread from partway through the stream.
TEST_P(ContentDigestsStreamTest, ThreadedDigestsEqualInlineOnes) {
  const Stream& stream = GetParam();
  const std::string content = Noise(stream.size);
  auto digest = [&](std::uint64_t threadAfterBytes) {
    ContentDigests digests(true, threadAfterBytes, kChunk);
    for (std::size_t at = 0; at < content.size(); at += stream.piece) {
      digests.Update(content.data() + at, std::min(stream.piece, content.size() - at));
    }
    // The threshold is exclusive: with 0, one byte moves to the thread but the empty stream does
    // not. OneChunk with 2048 crosses it within its single Update.
    EXPECT_EQ(digests.threaded(), content.size() > threadAfterBytes) << "after " << threadAfterBytes;
    return digests.Finish();
  };
  const DigestTexts inline_ = digest(kNever);
  // Without this, two empty SHA-256 texts would compare equal below and prove nothing.
  ASSERT_EQ(inline_.sha256.size(), 64u);
  for (const std::uint64_t after : {std::uint64_t{0}, std::uint64_t{stream.size / 2}}) {
    const DigestTexts threaded = digest(after);
    EXPECT_EQ(threaded.sha256, inline_.sha256) << "after " << after;
    EXPECT_EQ(threaded.md5, inline_.md5) << "after " << after;
  }
}

// The names become part of the test names, so each must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Streams, ContentDigestsStreamTest, ::testing::ValuesIn(kStreams),
                         [](const auto& info) { return std::string(info.param.name); });

// The callers' objects: small streams stay on the caller's thread, large ones
// move SHA-256 to the thread with the default ring; abandoning a stream
// midway waits for the thread without digesting the rest.
TEST(ContentDigestsTest, DefaultObjectsThreadOnlyLargeStreamsAndMayBeAbandoned) {
  // The odd 11 bytes keep piece ends from lining up with chunk ends.
  const std::string piece = Noise(ContentDigests::kChunkBytes / 2 + 11);
  // The division rounds down, so one extra piece already passes the threshold; the rest keep the
  // ring busy after the switch.
  const std::size_t pieces = ContentDigests::kThreadAfterBytes / piece.size() + 3 * ContentDigests::kRingChunks;
  ContentDigests small(true);
  ContentDigests large(true);
  ContentDigests inline_(true, kNever);
  small.Update(piece.data(), piece.size());
  for (std::size_t i = 0; i < pieces; ++i) {
    large.Update(piece.data(), piece.size());
    inline_.Update(piece.data(), piece.size());
  }
  EXPECT_FALSE(small.threaded());
  EXPECT_TRUE(large.threaded());
  EXPECT_EQ(large.Finish().sha256, inline_.Finish().sha256);

  ContentDigests abandoned(true, 0, kChunk);
  // Finish is not called here, so the destructor has to end the stream while the thread is in use.
  for (std::size_t i = 0; i < 4; ++i) abandoned.Update(piece.data(), piece.size());
  EXPECT_TRUE(abandoned.threaded());
}

TEST(ContentDigestsTest, MatchingChecksEveryDigestThatCanBeChecked) {
  const DigestTexts abc = DigestsOf("abc", true, 3);
  std::string upperSha = abc.sha256;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upperSha) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(DigestsMatch(abc, abc.md5, ""));
  EXPECT_TRUE(DigestsMatch(abc, abc.md5, upperSha));
  EXPECT_TRUE(DigestsMatch(abc, "not a digest", abc.sha256));  // md5 uncheckable: sha256 alone
  EXPECT_FALSE(DigestsMatch(abc, abc.md5, std::string(64, '0')));
  // A well-formed but wrong MD5 fails the match even though the SHA-256 agrees.
  EXPECT_FALSE(DigestsMatch(abc, std::string(32, '0'), abc.sha256));
  EXPECT_FALSE(DigestsMatch(DigestsOf("abc", false, 3), abc.md5, abc.sha256));  // never computed: no match
}

TEST(ContentDigestsTest, Sha256TextIsSixtyFourHexDigits) {
  EXPECT_TRUE(IsSha256Text(std::string(64, 'a')));
  EXPECT_TRUE(IsSha256Text(std::string(64, 'F')));
  EXPECT_FALSE(IsSha256Text(std::string(63, 'a')));
  EXPECT_FALSE(IsSha256Text(std::string(65, 'a')));
  // The length is right and only the last character is wrong, so a check that stops early would
  // miss it.
  EXPECT_FALSE(IsSha256Text(std::string(63, 'a') + "g"));
}

TEST(ContentDigestsTest, FileContentDigestsReadsTheWholeFileOrThrows) {
  TemporaryDirectory directory("content-digests");
  WriteFile(directory.path() / "abc", "abc");
  EXPECT_EQ(FileContentDigests(directory.File("abc")).sha256,
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_THROW(FileContentDigests(directory.File("missing")), std::system_error);
  // On Linux a directory can be opened for reading and fail only at the read, a different error
  // path from the missing file.
  EXPECT_THROW(FileContentDigests(directory.path().string()), std::system_error);
}

}  // namespace

}  // namespace updater
