/*
 * Tests the cache that keeps a file's digest with the identity it had, so an unchanged file need
 * not be digested again. Most tests go one way: Record fills a cache, Finish completes it, and
 * then Lookup, Serialize or Save is used. Damaged, foreign or missing cache files read as an empty
 * cache, not as an error. The parameterized suites change one thing at a time from a record that
 * would otherwise be found or parsed, so a miss points to that one change.
 */
#include "engine/files/CheckCache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/digest/Md5Digest.h"
#include "tests/engine/files/CheckCacheRecords.h"
#include "tests/support/FileContents.h"
#include "tests/support/FileMode.h"
#include "tests/support/TemporaryDirectory.h"

namespace updater {

namespace {

namespace fs = std::filesystem;

// The keys are recorded in descending order on purpose. Parse refuses keys that are out of order
// (see KeysOutOfOrder), so the round trip holds only if they are sorted before they are written.
TEST(CheckCacheTest, ARecordSurvivesTheFileFormat) {
  CheckCache cache;
  cache.Record("z.bin", SomeIdentity(), kLookedAt, kDigest);
  cache.Record("a/b.bin", SomeIdentity(), kLookedAt, "FEDCBA9876543210FEDCBA9876543210");
  cache.Finish();
  const CheckCache read = CheckCache::Parse(cache.Serialize());
  EXPECT_EQ(read, cache);
  ASSERT_EQ(read.size(), 2u);
  const auto hit = read.Lookup("a/b.bin", SomeIdentity());
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->digest, "fedcba9876543210fedcba9876543210");  // always the lowercase text
  EXPECT_EQ(hit->lookedAtNs, kLookedAt);
  // The key is a near neighbour of a recorded one and the identity matches, so only the key can
  // cause this miss.
  EXPECT_FALSE(read.Lookup("a/c.bin", SomeIdentity()).has_value());
}

// Both records carry the same identity and time, so only the digest tells which one was kept. One
// entry must remain, since Parse refuses a file with the same key twice.
TEST(CheckCacheTest, AKeyRecordedTwiceKeepsItsLastRecord) {
  CheckCache cache;
  cache.Record("a.bin", SomeIdentity(), kLookedAt, kDigest);
  cache.Record("a.bin", SomeIdentity(), kLookedAt, "ffffffffffffffffffffffffffffffff");
  cache.Finish();
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.Lookup("a.bin", SomeIdentity())->digest, "ffffffffffffffffffffffffffffffff");
}

// Each field of the identity on its own decides: a file that differs in any
// one of them is digested again.
struct IdentityChange {
  // Becomes the last part of the test's name, so within a suite it must be unique and hold only
  // letters, digits or underscores, as GoogleTest requires.
  const char* name;
  // A plain function pointer is enough because the lambdas below capture nothing.
  void (*change)(FileIdentity&);
};

class CheckCacheIdentityTest : public ::testing::TestWithParam<IdentityChange> {};

// Lookup compares the identity exactly, not by age: a modification time going from 123 to 124 ns
// past its second is already a miss, although the record is still old enough to be believed.
TEST_P(CheckCacheIdentityTest, AnyChangedFieldMissesTheRecord) {
  FileIdentity now = SomeIdentity();
  GetParam().change(now);
  EXPECT_FALSE(OneRecordCache().Lookup("data/level1.pak", now).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Fields, CheckCacheIdentityTest,
    ::testing::Values(IdentityChange{"Device", [](FileIdentity& i) { i.device += 1; }},
                      IdentityChange{"Inode", [](FileIdentity& i) { i.inode += 1; }},
                      IdentityChange{"Size", [](FileIdentity& i) { i.size -= 1; }},
                      IdentityChange{"ModificationNanoseconds", [](FileIdentity& i) { i.modifiedNs += 1; }},
                      IdentityChange{"StatusChangeNanoseconds", [](FileIdentity& i) { i.changedNs += 1; }}),
    [](const auto& info) { return std::string(info.param.name); });

// A file last written less than a second before it was looked at may have
// been written again unseen within the same tick: its record is not believed.
struct RacyCase {
  const char* name;
  // Nanoseconds from the identity's changedNs to the look, negative when the look came first. In
  // SomeIdentity changedNs is the later of the two times, so it is the one that decides here.
  std::int64_t lookedAfterLastWrite;
  bool trusted;
};

class CheckCacheRacyTest : public ::testing::TestWithParam<RacyCase> {};

// Shows that the status change time counts on its own. In the SameInstant case the look is already
// 1,000,000,333 ns after modifiedNs, more than the full second, and the record is still not
// believed because changedNs is 0 ns away.
TEST_P(CheckCacheRacyTest, RecordsLookedAtWithinASecondOfTheLastWriteAreNotTrusted) {
  const FileIdentity identity = SomeIdentity();
  CheckCache cache;
  cache.Record("a.bin", identity, identity.changedNs + GetParam().lookedAfterLastWrite, kDigest);
  cache.Finish();
  EXPECT_EQ(cache.Lookup("a.bin", identity).has_value(), GetParam().trusted);
}

// The limit is inclusive: 999,999,999 ns after the last write is too soon, 1,000,000,000 ns is
// enough. A look dated before the write gives a negative distance and must fail too, so the
// distance may not be taken as an absolute value.
INSTANTIATE_TEST_SUITE_P(Times, CheckCacheRacyTest,
                         ::testing::Values(RacyCase{"SameInstant", 0, false},
                                           RacyCase{"WithinTheSecond", kSecond - 1, false},
                                           RacyCase{"BeforeTheWrite", -5 * kSecond, false},
                                           RacyCase{"AFullSecondLater", kSecond, true},
                                           RacyCase{"MuchLater", 3600 * kSecond, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The mirror of the suite above. The look comes 2 s after changedNs, which would be enough, but 0
// s after modifiedNs. Both times must lie at least a second back, so checking only the status
// change time would wrongly believe this record.
TEST(CheckCacheTest, ARacyModificationTimeIsNotTrustedEither) {
  FileIdentity identity = SomeIdentity();
  identity.modifiedNs = identity.changedNs + 2 * kSecond;  // set into the future
  CheckCache cache;
  cache.Record("a.bin", identity, identity.changedNs + 2 * kSecond, kDigest);
  cache.Finish();
  EXPECT_FALSE(cache.Lookup("a.bin", identity).has_value());
}

// Flipping 0x20 changes any byte, and in a letter it only swaps the case: "data" becomes "Data",
// still a well-formed key. Such damage shows up only through the checksum.
TEST(CheckCacheTest, EveryDamagedByteAndEveryTruncationGivesAnEmptyCache) {
  const std::string good = OneRecordCache().Serialize();
  for (std::size_t at = 0; at < good.size(); ++at) {
    std::string damaged = good;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x20);
    EXPECT_EQ(CheckCache::Parse(damaged).size(), 0u) << "byte " << at;
    // The lengths run from 0, the empty file, to one byte short of the whole.
    EXPECT_EQ(CheckCache::Parse(good.substr(0, at)).size(), 0u) << "length " << at;
  }
  EXPECT_EQ(CheckCache::Parse(good + "x").size(), 0u);
  // Without this the test would also pass if Parse refused everything.
  EXPECT_EQ(CheckCache::Parse(good).size(), 1u);
}

// The body of a cache file with its checksum (the MD5 of the body) appended,
// as a program that knows the layout would write it.
std::string Sealed(const std::string& body) {
  Md5Digest digest;
  digest.Update(body.data(), body.size());
  const std::string hex = digest.FinalHex();
  std::string sealed = body;
  // The checksum is stored as 16 raw bytes, not as text, so each pair of hex digits becomes one
  // byte: "7f" gives 127.
  for (std::size_t i = 0; i < 32; i += 2) sealed.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return sealed;
}

// A file whose checksum holds but whose content breaks the layout (made by
// another program, or by a later version) is not used either.
struct ForeignCase {
  const char* name;
  // Takes the body without its checksum. The test seals the result again, so the checksum always
  // matches and only the layout checks can refuse it.
  std::string (*make)(std::string body);  // from the body of a valid two-record cache
};

class CheckCacheForeignTest : public ::testing::TestWithParam<ForeignCase> {};

TEST_P(CheckCacheForeignTest, IsNotUsed) {
  CheckCache two;
  two.Record("a.bin", SomeIdentity(), kLookedAt, kDigest);
  two.Record("b.bin", SomeIdentity(), kLookedAt, kDigest);
  two.Finish();
  std::string body = two.Serialize();
  // Cuts off the 16 checksum bytes that Serialize puts at the end, leaving the body.
  body.resize(body.size() - 16);
  // If Sealed built the checksum wrongly, each case below would be refused for that reason alone
  // and prove nothing.
  ASSERT_EQ(CheckCache::Parse(Sealed(body)).size(), 2u);  // the helper seals as the cache does
  EXPECT_EQ(CheckCache::Parse(Sealed(GetParam().make(body))).size(), 0u);
}

// The offsets below depend on the file layout: the magic starts at 0, the version is at 8, the
// record count starts at 12 and the first record at 16, with its key's length first and the key's
// text from 20. A change to the layout or to the key "a.bin" means revising them.
INSTANTIATE_TEST_SUITE_P(Layouts, CheckCacheForeignTest,
                         ::testing::Values(ForeignCase{"OtherMagic",
                                                       [](std::string b) {
                                                         b[0] = 'X';
                                                         return b;
                                                       }},
                                           ForeignCase{"LaterVersion",
                                                       [](std::string b) {
                                                         b[8] = 2;
                                                         return b;
                                                       }},
                                           ForeignCase{"MoreRecordsCounted",
                                                       [](std::string b) {
                                                         // The count goes from 2 to 3, so the body ends
                                                         // before the third record.
                                                         b[12] = 3;
                                                         return b;
                                                       }},
                                           ForeignCase{"FewerRecordsCounted",
                                                       [](std::string b) {
                                                         // The count goes from 2 to 1, which leaves the
                                                         // second record as unread bytes.
                                                         b[12] = 1;
                                                         return b;
                                                       }},
                                           ForeignCase{"HugeCount",
                                                       [](std::string b) {
                                                         // Sets the count's highest byte, so 2 becomes
                                                         // 0x7f000002, over two billion records that the body
                                                         // cannot hold.
                                                         b[15] = 0x7f;
                                                         return b;
                                                       }},
                                           ForeignCase{"KeysOutOfOrder",
                                                       [](std::string b) {
                                                         b[20] = 'c';
                                                         return b;
                                                       }},  // "c.bin" before "b.bin"
                                           ForeignCase{"SameKeyTwice",
                                                       [](std::string b) {
                                                         // The first key becomes "b.bin", equal to the
                                                         // second. Keys must rise strictly, so equal
                                                         // neighbours are refused as well.
                                                         b[20] = 'b';
                                                         return b;
                                                       }},
                                           ForeignCase{"EmptyKey",
                                                       [](std::string b) {
                                                         // The key's length goes from 5 to 0.
                                                         b[16] = 0;
                                                         return b;
                                                       }},
                                           ForeignCase{"KeyLongerThanAllowed",
                                                       [](std::string b) {
                                                         // Sets the second byte of the key's length: 5
                                                         // becomes 0x4005, which is 16389.
                                                         b[17] = 0x40;
                                                         return b;
                                                       }},
                                           ForeignCase{"BytesLeftOver", [](std::string b) { return b + "z"; }},
                                           ForeignCase{"HeaderOnly", [](std::string b) { return b.substr(0, 16); }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CheckCacheTest, SavingReplacesTheFileAtomicallyAndLeavesNoTemporary) {
  TemporaryDirectory directory("check-cache");
  const std::string path = directory.File(CheckCache::kFileName);
  WriteFile(path, "old content");
  ASSERT_TRUE(OneRecordCache().Save(path));
  EXPECT_EQ(CheckCache::Load(path), OneRecordCache());
  std::vector<std::string> names;
  // Lists the whole directory instead of looking for a certain name, so a temporary is noticed
  // whatever it is called.
  for (const auto& entry : fs::directory_iterator(directory.path())) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{CheckCache::kFileName});
  EXPECT_EQ(ModeOf(path) & 0777, ModeAsKept(0644));
}

// A FIFO: linux/CheckCacheOnLinuxTest.cpp.
TEST(CheckCacheTest, AFifoOrDirectoryInTheCachesPlaceReadsAsEmptyWithoutBlocking) {
  // The directory itself stands where the cache file should be. It and a missing file both give an
  // empty cache, so a caller needs no separate check before Load.
  TemporaryDirectory directory("check-cache");
  EXPECT_EQ(CheckCache::Load(directory.path().string()).size(), 0u);
  EXPECT_EQ(CheckCache::Load(directory.File("missing")).size(), 0u);
}

}  // namespace

}  // namespace updater
