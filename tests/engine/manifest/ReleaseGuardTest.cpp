#include "engine/manifest/ReleaseGuard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "os/Clock.h"
#include "tests/support/FileContents.h"
#include "tests/support/TemporaryDirectory.h"

namespace updater {

namespace {

namespace fs = std::filesystem;

// 2030-01-01T00:00:00Z.
constexpr std::time_t kNow = 1893456000;

// Holds the time at kNow, so a row can place an expiry exactly on the current second or one second
// after it.
class FixedClock final : public Clock {
 public:
  std::uint32_t TickCount() override { return 0; }
  std::time_t Now() override { return kNow; }
};

TEST(ReleaseGuardParseTest, ExpiryIsAStrictUtcDate) {
  EXPECT_EQ(ReleaseGuard::ParseExpiry("2030-01-01T00:00:00Z"), kNow);
  EXPECT_EQ(ReleaseGuard::ParseExpiry("1970-01-01T00:00:01Z"), 1);
  EXPECT_EQ(ReleaseGuard::ParseExpiry("2028-02-29T23:59:59Z"), 1835481599);
  for (const char* text :
       {"", "2030-01-01", "2030-01-01T00:00:00", "2030-01-01 00:00:00Z", "2030-01-01T00:00:00+01",
        "2029-02-29T00:00:00Z", "2030-13-01T00:00:00Z", "2030-01-01T24:00:00Z", "2030-01-01T00:60:00Z",
        "2030-01-01T00:00:60Z", "203a-01-01T00:00:00Z", "2030-01-01T00:00:00Zx", "+030-01-01T00:00:00Z"}) {
    EXPECT_FALSE(ReleaseGuard::ParseExpiry(text)) << text;
  }
}

TEST(ReleaseGuardParseTest, ReleaseIsAWholeNumber) {
  EXPECT_EQ(ReleaseGuard::ParseRelease("0"), 0u);
  EXPECT_EQ(ReleaseGuard::ParseRelease("0042"), 42u);
  // Nineteen digits is the longest number accepted here. The twenty-digit 12345678901234567890
  // below is refused although it would fit in 64 unsigned bits, so the limit is tighter than plain
  // overflow.
  EXPECT_EQ(ReleaseGuard::ParseRelease("9999999999999999999"), 9999999999999999999ull);
  for (const char* text : {"", "-1", "+1", " 1", "1.5", "0x10", "12345678901234567890", "seven"}) {
    EXPECT_FALSE(ReleaseGuard::ParseRelease(text)) << text;
  }
}

// A manifest's release and expiry against the client directory's record.
struct ReleaseCase {
  // Becomes the suffix of the test's name, so it must be unique and hold only letters, digits or
  // underscores.
  const char* name;
  const char* record;  // nullptr: no record file
  const char* release;
  const char* expires;
  // Matched as a substring of the English message, so a row can quote just the part that matters.
  const char* refusalPart;  // nullptr: accepted
  const char* recordAfter;  // the record file afterwards; nullptr: none
};

class ReleaseCaseTest : public testing::TestWithParam<ReleaseCase> {
 protected:
  TemporaryDirectory client_{"release-guard"};
  FixedClock clock_;
};

TEST_P(ReleaseCaseTest, RefusesOlderOrExpiredReleasesAndRemembersTheNewest) {
  const ReleaseCase& row = GetParam();
  const fs::path record = client_.path() / "update.release";
  if (row.record != nullptr) WriteFile(record, row.record);
  const ReleaseGuard guard(PathText(client_.path()), clock_);
  const std::optional<Message> found = guard.Refusal(row.release, row.expires);
  const std::optional<std::string> refusal =
      found ? std::optional<std::string>(found->In(Language::English)) : std::nullopt;
  // Accept runs only after Refusal found nothing, and an empty result means it succeeded. Refused
  // rows skip it, so their record must come out exactly as it went in.
  if (row.refusalPart == nullptr) {
    EXPECT_FALSE(refusal) << *refusal;
    EXPECT_FALSE(guard.Accept(row.release));
  } else {
    // ASSERT ends the test here when there is no refusal, which keeps the dereference below from
    // touching an empty optional.
    ASSERT_TRUE(refusal);
    EXPECT_NE(refusal->find(row.refusalPart), std::string::npos) << *refusal;
  }
  // A null pointer means no file at all, while "" means a file that exists and is empty, as in
  // EmptyRecordIsDamaged.
  if (row.recordAfter == nullptr) {
    EXPECT_FALSE(fs::exists(record));
  } else {
    EXPECT_EQ(ReadFile(record), row.recordAfter);
  }
  // Nothing but the record is left in the directory (no temporaries).
  for (const auto& entry : fs::directory_iterator(client_.path())) EXPECT_EQ(entry.path(), record);
}

// An expiry equal to kNow counts as expired, and one second later does not. An empty expiry sets
// no limit. An empty release counts as 0: it is refused against record 1, but accepted on a first
// run without creating a record.
INSTANTIATE_TEST_SUITE_P(
    Releases, ReleaseCaseTest,
    testing::Values(
        ReleaseCase{"FirstRunAcceptsAndRemembers", nullptr, "5", "", nullptr, "5\n"},
        ReleaseCase{"NewerReplacesTheRecord", "5\n", "6", "", nullptr, "6\n"},
        ReleaseCase{"SameReleaseAgainIsAccepted", "5\n", "5", "", nullptr, "5\n"},
        ReleaseCase{"OlderIsRefused", "6\n", "5", "", "its release 5 is older than release 6 accepted before", "6\n"},
        ReleaseCase{"WithoutReleaseCountsAsZero", "1\n", "", "", "its release 0 is older than release 1", "1\n"},
        ReleaseCase{"WithoutReleaseOnAFirstRunRemembersNothing", nullptr, "", "", nullptr, nullptr},
        ReleaseCase{"MalformedReleaseIsRefused", nullptr, "7a", "", "is not a whole number", nullptr},
        ReleaseCase{"NotYetExpired", nullptr, "3", "2030-01-01T00:00:01Z", nullptr, "3\n"},
        ReleaseCase{"ExpiredAtThisVerySecond", nullptr, "3", "2030-01-01T00:00:00Z",
                    "it expired at 2030-01-01T00:00:00Z", nullptr},
        ReleaseCase{"LongExpired", "2\n", "3", "2020-06-01T12:00:00Z", "it expired", "2\n"},
        ReleaseCase{"MalformedExpiryIsRefused", nullptr, "3", "next year", "is not a date", nullptr},
        ReleaseCase{"DamagedRecordRefusesEvenANewerRelease", "five\n", "9", "", "is damaged", "five\n"},
        ReleaseCase{"RecordWithTrailingTextIsDamaged", "5\nx", "9", "", "is damaged", "5\nx"},
        ReleaseCase{"EmptyRecordIsDamaged", "", "9", "", "is damaged", ""}),
    [](const testing::TestParamInfo<ReleaseCase>& info) { return std::string(info.param.name); });

TEST(ReleaseGuardTest, ARecordThatCannotBeWrittenIsReportedAndLeavesNoTemporary) {
  TemporaryDirectory client("release-guard-unwritable");
  FixedClock clock;
  // The child directory keeps "update.release" from being empty, so a rename cannot replace it
  // even where an empty directory could be replaced.
  fs::create_directories(client.path() / "update.release" / "occupied");  // nothing renames over it
  const ReleaseGuard guard(PathText(client.path()), clock);
  // Accept is called without Refusal first, so the message comes from the attempt to store the
  // release.
  const auto found = guard.Accept("2");
  ASSERT_TRUE(found);
  const std::string problem = found->In(Language::English);
  EXPECT_NE(problem.find("cannot remember release 2"), std::string::npos) << problem;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(client.path())) names.push_back(entry.path().filename().string());
  // The iterator does not descend, so "occupied" is not listed, and a leftover temporary file
  // would show up as a second name.
  EXPECT_EQ(names, std::vector<std::string>{"update.release"});
}

}  // namespace

}  // namespace updater
