/*
 * Checks the conversion between Unix seconds and HTTP date text in both directions, and the text
 * made for the present moment. Fixed tables pin formatting and parsing first, including the range
 * limits and the refused forms. The clock tests then lean on both functions: they parse the
 * current text back to seconds and require it to fall between two readings of the system clock.
 * The last test does this on several threads at once.
 */
#include "http_text/http_date.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::int64_t kSunday1994 = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

TEST(HttpDateTest, FormatsImfFixdate) {
  struct Case {
    std::int64_t seconds;
    const char* text;
  };
  // A negative time needs division that rounds down: -1 is second 86399 of the day before 1970,
  // not a second of day 0. Times outside the years 0000 to 9999 are held at the nearest end, so
  // the year keeps four digits even for the extreme integers.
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
  for (const Case& c : cases) EXPECT_EQ(http_text::formatHttpDate(c.seconds), c.text) << c.seconds;
}

struct DateCase {
  const char* text;
  // Empty when the text is refused. No number could stand for that, since -1 is itself a valid
  // result, one second before 1970.
  std::optional<std::int64_t> seconds;
};

class ParseHttpDateTest : public ::testing::TestWithParam<DateCase> {};

TEST_P(ParseHttpDateTest, AcceptsTheThreeFormsOnly) {
  EXPECT_EQ(http_text::parseHttpDate(GetParam().text), GetParam().seconds) << GetParam().text;
}

// The two-digit years 99 and 00 are neighbours here: 31-Dec-99 gives 946684799 and 01-Jan-00 gives
// 946684800, so 00 is read as 2000 and not 1900. The refused texts are each a small step from a
// valid one, such as a one-digit day, a lower-case month, a trailing blank or a day that February
// lacks.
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

// The last value is the start of the year 2100. A refused parse gives an empty optional, which
// does not equal a number and so fails too.
TEST(HttpDateTest, FormatAndParseAgree) {
  for (std::int64_t t : {std::int64_t{0}, kSunday1994, std::int64_t{1700000000}, std::int64_t{4102444800}})
    EXPECT_EQ(http_text::parseHttpDate(http_text::formatHttpDate(t)), t);
}

std::int64_t clockSeconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// True when `date` is the IMF-fixdate of a second from `earliest` to `latest`.
bool isDateBetween(std::string_view date, std::int64_t earliest, std::int64_t latest) {
  std::optional<std::int64_t> seconds = http_text::parseHttpDate(date);
  // Formatting the seconds again ties the text to one form. "Sunday, 06-Nov-94 08:49:37 GMT"
  // parses to a good time but does not come back as the same text.
  return seconds && *seconds >= earliest && *seconds <= latest && http_text::formatHttpDate(*seconds) == date;
}

TEST(CurrentHttpDateTest, IsTheClocksCurrentSecond) {
  // The clock is read before and after the call, so a second that turns over in between does not
  // fail the test.
  std::int64_t before = clockSeconds();
  std::string date(http_text::currentHttpDate());
  EXPECT_TRUE(isDateBetween(date, before, clockSeconds())) << date;
}

// Each thread keeps a text of its own; calls on several threads at once, across
// at least one change of second, each see their own current second.
TEST(CurrentHttpDateTest, ThreadsCallingAtOnceEachSeeTheCurrentSecond) {
  constexpr int kThreads = 4;
  // Each thread writes only its own element, so the counts need no lock; they are read after the
  // joins.
  std::vector<int> wrong(kThreads, 0), calls(kThreads, 0);
  std::vector<std::thread> threads;
  std::int64_t start = clockSeconds();
  for (int t = 0; t < kThreads; ++t) {
    // The index is copied because the loop goes on changing it. The rest is captured by reference
    // and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      // Bounded: until the second after the start has passed, or a million calls.
      for (int i = 0; i < 1000000 && clockSeconds() <= start + 1; ++i, ++calls[t]) {
        std::int64_t before = clockSeconds();
        std::string_view date = http_text::currentHttpDate();
        if (!isDateBetween(date, before, clockSeconds())) ++wrong[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(wrong[t], 0) << "thread " << t;
    // A thread that started too late to enter its loop would have no wrong dates either, so zero
    // calls must fail.
    EXPECT_GT(calls[t], 0) << "thread " << t;
  }
}

}  // namespace
