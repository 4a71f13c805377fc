/*
 * Runs UnpackFile and PackFile on real files in a temporary directory. The packed form is a
 * four-byte little-endian length followed by a zlib stream; the fixture's helpers build it without
 * PackFile, so sound and damaged inputs can be made byte by byte. The parameterised test unpacks
 * each input over an existing target, then compares content, permission bits and the names left in
 * the directory. The other tests cover a new target, unusable paths, the expected digest, and
 * packing followed by unpacking.
 */
#include "engine/install/PackedFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <set>

#include "engine/digest/Md5Digest.h"
#include "tests/engine/install/PackedFileFixture.h"
#include "tests/support/FileContents.h"
#include "tests/support/FileMode.h"
#include "tests/support/TemporaryDirectory.h"

namespace updater {

namespace {

namespace fs = std::filesystem;

// The bytes come from functions, so a case's data, up to 20 MB, is built only while that case
// runs. `result` is null in the failing cases and may be called only when `succeeds` is true: an
// empty std::function throws.
struct UnpackCase {
  const char* name;
  std::function<Bytes()> packed;
  bool succeeds;
  std::function<Bytes()> result;  // the target's content on success
};

// GoogleTest finds this by argument-dependent lookup; without it a failure would show the struct
// as raw bytes.
void PrintTo(const UnpackCase& c, std::ostream* out) { *out << c.name; }

class UnpackFileCaseTest : public PackedFileTest, public testing::WithParamInterface<UnpackCase> {};

TEST_P(UnpackFileCaseTest, ReplacesTheTargetOnlyOnSuccess) {
  const UnpackCase& c = GetParam();
  const std::string packed = File("file.pak");
  const std::string target = File("file.bin");
  const Bytes packedBytes = c.packed();
  WriteFile(packed, packedBytes);
  const Bytes old = "old target content";
  WriteFile(target, old);
  // 0750 differs from the 0644 a new target gets, so a replacement that lost the old bits would
  // show.
  const unsigned mode = SetMode(target, 0750);

  PackError error;
  const bool unpacked = UnpackFile(packed, target, &error);
  EXPECT_EQ(unpacked, c.succeeds) << error.reason;
  if (c.succeeds) {
    EXPECT_EQ(ReadFile(target), c.result());
    EXPECT_EQ(ModeOf(target), mode);
  } else {
    EXPECT_FALSE(error.reason.empty());
    EXPECT_EQ(ReadFile(target), old);
    EXPECT_EQ(ModeOf(target), mode);
  }
  // Success and failure alike must leave the packed file as it was and no temporary file beside
  // it.
  EXPECT_EQ(ReadFile(packed), packedBytes);
  EXPECT_EQ(Names(), (std::set<std::string>{"file.pak", "file.bin"}));
}

// XOR with a non-zero mask changes the byte whatever its value; `index` must lie within the bytes.
Bytes Flipped(Bytes bytes, std::size_t index) {
  bytes[index] = static_cast<char>(bytes[index] ^ 0x5a);
  return bytes;
}

const Bytes kText = "The quick brown fox jumps over the lazy dog, twice: the quick brown fox.";

// The length is an upper limit, not an exact size: kText has 72 bytes, so a field of 172 is
// accepted and yields those 72, while 71 is refused. Zero is refused even before a sound stream,
// yet a field of 1 with an empty stream gives an empty target. Offset 4 in DamagedHeader is the
// stream's first byte, just after the field; the last byte in DamagedAdler32 belongs to zlib's
// closing checksum.
INSTANTIATE_TEST_SUITE_P(
    Format, UnpackFileCaseTest,
    testing::Values(
        UnpackCase{"ExactLength", [] { return Packed(kText); }, true, [] { return kText; }},
        UnpackCase{"LargerThanTheBuffers", [] { return Packed(Sample(3'000'000)); }, true,
                   [] { return Sample(3'000'000); }},
        UnpackCase{"StreamShorterThanLength",
                   [] { return LengthField(static_cast<std::uint32_t>(kText.size() + 100)) + Compressed(kText); }, true,
                   [] { return kText; }},
        UnpackCase{"EmptyStream", [] { return LengthField(1) + Compressed(""); }, true, [] { return Bytes(); }},
        UnpackCase{"TrailingDataIgnored", [] { return Packed(kText) + "trailing bytes"; }, true, [] { return kText; }},
        UnpackCase{"StreamLongerThanLength",
                   [] { return LengthField(static_cast<std::uint32_t>(kText.size() - 1)) + Compressed(kText); }, false,
                   nullptr},
        UnpackCase{"FarLongerThanLength", [] { return LengthField(1) + Compressed(Bytes(20'000'000, 'z')); }, false,
                   nullptr},
        UnpackCase{"ZeroLength", [] { return LengthField(0) + Compressed(kText); }, false, nullptr},
        // The header's claim is checked against zlib's largest ratio (about
        // 1032 to 1) before anything is expanded; zlib's best stays within it.
        UnpackCase{"ClaimBeyondZlibsLargestRatio", [] { return LengthField(0xffffffffu) + Compressed(kText); }, false,
                   nullptr},
        UnpackCase{"AsDenseAsZlibPacks", [] { return Packed(Bytes(20'000'000, 'z')); }, true,
                   [] { return Bytes(20'000'000, 'z'); }},
        UnpackCase{"EmptyFile", [] { return Bytes(); }, false, nullptr},
        UnpackCase{"ThreeBytes", [] { return Bytes("\x05\x00\x00", 3); }, false, nullptr},
        UnpackCase{"LengthOnly", [] { return LengthField(5); }, false, nullptr},
        UnpackCase{"DamagedHeader", [] { return Flipped(Packed(kText), 4); }, false, nullptr},
        UnpackCase{"DamagedAdler32", [] { return Flipped(Packed(kText), Packed(kText).size() - 1); }, false, nullptr},
        UnpackCase{"TruncatedStream",
                   [] {
                     // The cut takes the four checksum bytes and the end of the compressed data,
                     // so the stream never reaches its end.
                     const Bytes whole = Packed(Sample(100'000));
                     return whole.substr(0, whole.size() - 10);
                   },
                   false, nullptr},
        UnpackCase{"NotZlibAtAll", [] { return LengthField(10) + "plain text, not a stream"; }, false, nullptr}),
    [](const testing::TestParamInfo<UnpackCase>& info) { return std::string(info.param.name); });

// With no old target there are no bits to carry over, so 0644 applies.
TEST_F(PackedFileTest, NewTargetIsCreatedReadableByAll) {
  WriteFile(File("a.pak"), Packed(kText));
  ASSERT_TRUE(UnpackFile(File("a.pak"), File("a.bin")));
  EXPECT_EQ(ReadFile(File("a.bin")), kText);
  EXPECT_EQ(ModeOf(File("a.bin")), ModeAsKept(0644));
}

// In order: a missing source, a directory as source, a target in a directory that does not exist,
// and a target that is itself a directory.
TEST_F(PackedFileTest, FailsWithoutTouchingAnythingForUnusablePaths) {
  WriteFile(File("a.pak"), Packed(kText));
  PackError error;
  EXPECT_FALSE(UnpackFile(File("missing.pak"), File("a.bin"), &error));
  EXPECT_FALSE(UnpackFile(temporary_.path().string(), File("a.bin"), &error));
  EXPECT_FALSE(UnpackFile(File("a.pak"), File("no-such-directory/a.bin"), &error));
  fs::create_directory(File("occupied"));
  EXPECT_FALSE(UnpackFile(File("a.pak"), File("occupied"), &error));
  EXPECT_EQ(Names(), (std::set<std::string>{"a.pak", "occupied"}));
}

TEST_F(PackedFileTest, ExpectedDigestIsCheckedBeforeTheTargetIsReplaced) {
  Md5Digest digest;
  digest.Update(kText.data(), kText.size());
  const std::string expected = digest.FinalHex();
  const std::string packed = File("file.pak");
  const std::string target = File("file.bin");
  WriteFile(packed, Packed(kText));

  WriteFile(target, Bytes("old"));
  // Starts as true so that the false below proves UnpackFile sets it on success too.
  bool mismatch = true;
  EXPECT_TRUE(UnpackFile(packed, target, nullptr, expected, &mismatch));
  EXPECT_FALSE(mismatch);
  EXPECT_EQ(ReadFile(target), kText);

  WriteFile(target, Bytes("old"));
  PackError error;
  // The stream is sound, so the digest alone causes this failure.
  EXPECT_FALSE(UnpackFile(packed, target, &error, "00000000000000000000000000000000", &mismatch));
  EXPECT_TRUE(mismatch);
  EXPECT_EQ(ReadFile(target), Bytes("old"));
  EXPECT_EQ(Names(), (std::set<std::string>{"file.pak", "file.bin"}));
}

TEST_F(PackedFileTest, PackFileRoundTripsThroughUnpackFile) {
  // For "x" the length field is 01 00 00 00, for 1'000'000 it is 40 42 0f 00. Each round
  // overwrites the files of the round before.
  for (const Bytes& content : {Bytes("x"), kText, Sample(1'000'000)}) {
    WriteFile(File("source"), content);
    PackError error;
    ASSERT_TRUE(PackFile(File("source"), File("packed"), &error)) << error.reason;
    const Bytes packed = ReadFile(File("packed"));
    ASSERT_GE(packed.size(), 4u);
    EXPECT_EQ(packed.substr(0, 4), LengthField(static_cast<std::uint32_t>(content.size())));
    ASSERT_TRUE(UnpackFile(File("packed"), File("copy"), &error)) << error.reason;
    EXPECT_EQ(ReadFile(File("copy")), content);
  }
  EXPECT_EQ(Names(), (std::set<std::string>{"source", "packed", "copy"}));
}

// An empty source would need a length of zero, which UnpackFile refuses, so PackFile fails instead
// of writing it.
TEST_F(PackedFileTest, PackFileRefusesWhatTheFormatCannotCarry) {
  WriteFile(File("empty"), "");
  PackError error;
  EXPECT_FALSE(PackFile(File("empty"), File("packed"), &error));
  EXPECT_FALSE(error.reason.empty());
  EXPECT_FALSE(PackFile(File("missing"), File("packed"), &error));
  EXPECT_FALSE(PackFile(temporary_.path().string(), File("packed"), &error));
  EXPECT_EQ(Names(), (std::set<std::string>{"empty"}));
}

}  // namespace

}  // namespace updater
