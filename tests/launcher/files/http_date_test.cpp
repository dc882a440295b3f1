/*
 * Checks the conversion between seconds since 1970 and HTTP date text in both directions, with no
 * server or disk involved. One table fixes the formatted text, including the limits of the year
 * range; a parameterised suite runs each accepted or rejected text as its own test; a last test
 * feeds formatted dates back to the parser.
 */
#include "files/http_date.hpp"

#include <gtest/gtest.h>

namespace {

constexpr std::int64_t kSunday1994 = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

TEST(HttpDateTest, FormatsImfFixdate) {
  struct Case {
    std::int64_t seconds;
    const char* text;
  };
  // Time before 1970 must round down: -1 is the last second of 31 Dec 1969, not a negative time of
  // day. Years are held within 0000 to 9999, so 253402300800, one second past the end, gives the
  // same text as 253402300799.
  const Case cases[] = {
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {kSunday1994, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
      {1700000000, "Tue, 14 Nov 2023 22:13:20 GMT"},
      {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},
      {253402300799, "Fri, 31 Dec 9999 23:59:59 GMT"},
      {253402300800, "Fri, 31 Dec 9999 23:59:59 GMT"},   // beyond four digits: held
      {INT64_MAX, "Fri, 31 Dec 9999 23:59:59 GMT"},
      {INT64_MIN, "Sat, 01 Jan 0000 00:00:00 GMT"},
  };
  for (const Case& c : cases) EXPECT_EQ(files::formatHttpDate(c.seconds), c.text) << c.seconds;
}

// A value of nullopt means the text must be rejected; comparing the optionals checks both
// acceptance and the exact second.
struct DateCase {
  const char* text;
  std::optional<std::int64_t> seconds;
};

class ParseHttpDateTest : public ::testing::TestWithParam<DateCase> {};

TEST_P(ParseHttpDateTest, AcceptsTheThreeFormsOnly) {
  EXPECT_EQ(files::parseHttpDate(GetParam().text), GetParam().seconds) << GetParam().text;
}

// Two-digit years are resolved to a century: 99 gives 1999 and 00 gives 2000, and those two cases
// lie one second apart. The rejected texts each break one detail, such as a one-digit day, a
// lower-case month, a trailing space or 30 February.
INSTANTIATE_TEST_SUITE_P(
    Dates, ParseHttpDateTest,
    ::testing::Values(DateCase{"Sun, 06 Nov 1994 08:49:37 GMT", kSunday1994},
                      DateCase{"Sunday, 06-Nov-94 08:49:37 GMT", kSunday1994},
                      DateCase{"Sun Nov  6 08:49:37 1994", kSunday1994},
                      DateCase{"Thu, 01 Jan 1970 00:00:00 GMT", 0},
                      DateCase{"Wed, 31 Dec 1969 23:59:59 GMT", -1},
                      DateCase{"Friday, 31-Dec-99 23:59:59 GMT", 946684799},
                      DateCase{"Saturday, 01-Jan-00 00:00:00 GMT", 946684800},
                      DateCase{"Tue, 29 Feb 2028 12:00:00 GMT", 1835438400},
                      DateCase{"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799},
                      DateCase{"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
                      DateCase{"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
                      DateCase{"Sun, 06 nov 1994 08:49:37 GMT", std::nullopt},
                      DateCase{"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},
                      DateCase{"Sun, 30 Feb 1994 08:49:37 GMT", std::nullopt},
                      DateCase{"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
                      DateCase{"Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},
                      DateCase{"Xyz, 06 Nov 1994 08:49:37 GMT", std::nullopt},
                      DateCase{"784111777", std::nullopt},
                      DateCase{"", std::nullopt}));

// 4102444800 doesn't fit in a signed 32-bit integer, so a narrowed time would show here. Times
// outside the four-digit years couldn't survive the round trip, because formatting holds them at
// the limit.
TEST(HttpDateTest, FormatAndParseAgree) {
  for (std::int64_t t : {std::int64_t{0}, kSunday1994, std::int64_t{1700000000}, std::int64_t{4102444800}})
    EXPECT_EQ(files::parseHttpDate(files::formatHttpDate(t)), t);
}

}  // namespace
