/*
 * Checks the reading of HTTP response heads, from single values up to whole heads fed line by
 * line. Tables drive the parsers of the status line, Content-Length and Content-Range, where a
 * malformed value must give nullopt and not a partly read number. The HttpHead tests pass their
 * lines through Read into one head, so they show what a later line does to what earlier ones left.
 * Retry-After is measured against a fixed moment, which makes the waits for dates exact.
 */
#include "net/HttpHead.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace updater {

namespace {

// An empty status means the line must be refused. The name becomes the suffix of the test's name,
// so gtest needs it unique and made of letters, digits and underscores.
struct StatusCase {
  const char* name;
  const char* line;
  std::optional<long> status;
};

class StatusLineTest : public testing::TestWithParam<StatusCase> {};

TEST_P(StatusLineTest, ReadsTheThreeDigitCodeOrNothing) {
  EXPECT_EQ(ParseStatusLine(GetParam().line), GetParam().status);
}

// The code must be three digits standing alone: "20" and "2000" are both refused, neither padded
// nor cut. The reason phrase and the line end may be missing, and so may the minor version, as in
// "HTTP/2 301 ".
INSTANTIATE_TEST_SUITE_P(Lines, StatusLineTest,
                         testing::Values(StatusCase{"Http11", "HTTP/1.1 206 Partial Content", 206},
                                         StatusCase{"Http10WithLineEnd", "HTTP/1.0 200 OK\r\n", 200},
                                         StatusCase{"NoReasonPhrase", "HTTP/1.1 404", 404},
                                         StatusCase{"Http2", "HTTP/2 301 ", 301},
                                         StatusCase{"TwoDigits", "HTTP/1.1 20 OK", std::nullopt},
                                         StatusCase{"FourDigits", "HTTP/1.1 2000 OK", std::nullopt},
                                         StatusCase{"Letters", "HTTP/1.1 2x0 OK", std::nullopt},
                                         StatusCase{"NoCode", "HTTP/1.1", std::nullopt},
                                         StatusCase{"NotHttp", "ICY 200 OK", std::nullopt},
                                         StatusCase{"Empty", "", std::nullopt}),
                         [](const testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

struct LengthCase {
  const char* name;
  const char* value;
  std::optional<std::uint64_t> length;
};

class ContentLengthTest : public testing::TestWithParam<LengthCase> {};

TEST_P(ContentLengthTest, AcceptsPlainDecimalDigitsOnly) {
  EXPECT_EQ(ParseContentLength(GetParam().value), GetParam().length);
}

// 18446744073709551615 is 2^64 - 1, the largest value that fits; one more must be refused, not
// wrap to 0. Blanks and a carriage return around the digits are tolerated, but a sign or a list is
// not, even a list of equal numbers.
INSTANTIATE_TEST_SUITE_P(Values, ContentLengthTest,
                         testing::Values(LengthCase{"Zero", "0", 0}, LengthCase{"Spaces", "  16384 \r", 16384},
                                         LengthCase{"Largest", "18446744073709551615", UINT64_MAX},
                                         LengthCase{"Overflow", "18446744073709551616", std::nullopt},
                                         LengthCase{"Negative", "-1", std::nullopt},
                                         LengthCase{"Plus", "+5", std::nullopt},
                                         LengthCase{"Trailing", "12abc", std::nullopt},
                                         LengthCase{"Two", "12, 12", std::nullopt},
                                         LengthCase{"Empty", "", std::nullopt}),
                         [](const testing::TestParamInfo<LengthCase>& info) { return std::string(info.param.name); });

// The numbers are compared in valid rows only. An empty total in a valid row stands for the "*"
// form, where the length of the whole is not known.
struct RangeCase {
  const char* name;
  const char* value;
  bool valid;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::optional<std::uint64_t> total;
};

class ContentRangeTest : public testing::TestWithParam<RangeCase> {};

TEST_P(ContentRangeTest, ReadsFirstLastAndTotalOrNothing) {
  const std::optional<ContentRange> range = ParseContentRange(GetParam().value);
  ASSERT_EQ(range.has_value(), GetParam().valid);
  if (!range) return;
  EXPECT_EQ(range->first, GetParam().first);
  EXPECT_EQ(range->last, GetParam().last);
  EXPECT_EQ(range->total, GetParam().total);
  // Both ends are inclusive, hence the + 1: bytes 5-9 are 5 bytes.
  EXPECT_EQ(range->length(), GetParam().last - GetParam().first + 1);
}

// The last position must stay below the total: 0-99/100 is right, 0-10/10 is one too far.
// Beyond4GiB starts at 5 * 2^30, which would not survive 32-bit offsets.
INSTANTIATE_TEST_SUITE_P(Values, ContentRangeTest,
                         testing::Values(RangeCase{"Whole", "bytes 0-99/100", true, 0, 99, 100},
                                         RangeCase{"Rest", "bytes 1000-307216/307217", true, 1000, 307216, 307217},
                                         RangeCase{"UnknownTotal", "bytes 5-9/*", true, 5, 9, std::nullopt},
                                         RangeCase{"UnitCase", "Bytes 5-9/10", true, 5, 9, 10},
                                         RangeCase{"Beyond4GiB", "bytes 5368709120-5368709129/5368709130", true,
                                                   5368709120ull, 5368709129ull, 5368709130ull},
                                         RangeCase{"LastBeforeFirst", "bytes 9-5/10", false, 0, 0, std::nullopt},
                                         RangeCase{"LastAtTotal", "bytes 0-10/10", false, 0, 0, std::nullopt},
                                         RangeCase{"Unsatisfied", "bytes */100", false, 0, 0, std::nullopt},
                                         RangeCase{"OtherUnit", "items 0-1/2", false, 0, 0, std::nullopt},
                                         RangeCase{"NoTotal", "bytes 0-1", false, 0, 0, std::nullopt},
                                         RangeCase{"Signed", "bytes -1-5/10", false, 0, 0, std::nullopt},
                                         RangeCase{"Overflow", "bytes 0-18446744073709551616/*", false, 0, 0,
                                                   std::nullopt},
                                         RangeCase{"Empty", "", false, 0, 0, std::nullopt}),
                         [](const testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

// Feeds the lines in order to a single head. What `ended` receives is the answer of TakeLine to
// the last line alone, so the end of an interim head does not show in it; with no lines it is
// false.
HttpHead Read(const std::vector<std::string>& lines, bool* ended = nullptr) {
  HttpHead head;
  bool end = false;
  for (const std::string& line : lines) end = head.TakeLine(line);
  if (ended) *ended = end;
  return head;
}

// The length 7 of the interim head must not count as disagreeing with the 10 of the final one. The
// final head also spells its header names in other letter cases, which must not matter.
TEST(HttpHeadTest, TheFinalHeadReplacesAnInterimOneAndTheEmptyLineEndsIt) {
  bool ended = false;
  const HttpHead head = Read({"HTTP/1.1 100 Continue\r\n", "Content-Length: 7\r\n", "\r\n", "HTTP/1.1 206 Partial\r\n",
                              "content-range: bytes 10-19/20\r\n", "CONTENT-LENGTH: 10\r\n", "\r\n"},
                             &ended);
  EXPECT_TRUE(ended);
  EXPECT_EQ(head.status, 206);
  EXPECT_EQ(head.contentLength, 10u);
  ASSERT_TRUE(head.contentRange.has_value());
  EXPECT_EQ(head.contentRange->first, 10u);
  EXPECT_FALSE(head.hasLocation);
}

TEST(HttpHeadTest, DisagreeingLengthsLeaveNoLengthAndRepeatedEqualOnesStand) {
  EXPECT_EQ(Read({"HTTP/1.1 200 OK", "Content-Length: 5", "Content-Length: 6"}).contentLength, std::nullopt);
  // After 5 and 6 have disagreed, another 5 must not bring the length back: the head has to
  // remember the conflict, not just drop the value.
  EXPECT_EQ(Read({"HTTP/1.1 200 OK", "Content-Length: 5", "Content-Length: 6", "Content-Length: 5"}).contentLength,
            std::nullopt);
  EXPECT_EQ(Read({"HTTP/1.1 200 OK", "Content-Length: 5", "Content-Length: 5"}).contentLength, 5u);
}

TEST(HttpHeadTest, ARedirectionHeadIsSeenAndForgottenAtTheNextStatusLine) {
  HttpHead head = Read({"HTTP/1.1 302 Found", "Location: https://127.0.0.1/a", "Content-Length: 3"});
  EXPECT_TRUE(head.hasLocation);
  head.TakeLine("HTTP/1.1 200 OK");
  EXPECT_FALSE(head.hasLocation);
  // The new head has announced no length of its own, so the 3 of the redirection must be gone too.
  EXPECT_EQ(head.contentLength, std::nullopt);
  EXPECT_EQ(head.status, 200);
}

TEST(HttpHeadTest, AHeaderNameMustBeFollowedByItsColon) {
  // Two of these names merely begin like a known one and the third line lacks the colon; a
  // comparison of prefixes would take them for real headers.
  const HttpHead head = Read({"HTTP/1.1 200 OK", "Content-Lengthy: 5", "Content-Length 5", "Location-Hint: x"});
  EXPECT_EQ(head.contentLength, std::nullopt);
  EXPECT_FALSE(head.hasLocation);
}

// Both forms RFC 9110 gives Retry-After, measured from the moment asked;
// anything else is no wait at all.
TEST(RetryAfterTest, ReadsSecondsAndHttpDates) {
  const std::time_t now = 1445412480;  // Wed, 21 Oct 2015 07:28:00 GMT
  // An empty `seconds` means no usable wait, which differs from 0: a date gone by gives 0, while a
  // negative number, a fraction or a number too large to hold gives nothing.
  const struct {
    const char* value;
    std::optional<long long> seconds;
  } cases[] = {
      {"120", 120},
      {" 0 ", 0},
      {"Wed, 21 Oct 2015 07:28:30 GMT", 30},
      {"Wednesday, 21-Oct-15 07:29:00 GMT", 60},  // the obsolete RFC 850 form
      {"Wed Oct 21 07:28:05 2015", 5},            // asctime's form
      {"Wed, 21 Oct 2015 07:27:00 GMT", 0},       // gone by: at once
      {"", std::nullopt},
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
      {"soon", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<std::chrono::seconds> wait = ParseRetryAfter(c.value, now);
    // An ASSERT, because the comparison below reads c.seconds whenever there is a wait.
    ASSERT_EQ(wait.has_value(), c.seconds.has_value()) << c.value;
    if (wait) {
      EXPECT_EQ(wait->count(), *c.seconds) << c.value;
    }
  }
  // The head keeps the text of the value, not a number of seconds; turning it into a wait needs
  // the present time, which ParseRetryAfter is given.
  EXPECT_EQ(Read({"HTTP/1.1 503 Busy", "retry-after: 7"}).retryAfter, "7");
  // The next status line clears it, so the wait of the 503 does not stick to the 200.
  EXPECT_EQ(Read({"HTTP/1.1 503 Busy", "Retry-After: 7", "", "HTTP/1.1 200 OK"}).retryAfter, "");
}

}  // namespace

}  // namespace updater
