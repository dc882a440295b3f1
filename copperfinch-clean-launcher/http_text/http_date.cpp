#include "http_date.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <string_view>

namespace http_text {
namespace {

// Years 0 to 9999, the four digits the format has room for; file systems can
// report times far outside them.
constexpr std::int64_t kFirstSecond = -62167219200;
constexpr std::int64_t kLastSecond = 253402300799;

}  // namespace

std::string formatHttpDate(std::int64_t unixSeconds) {
  static constexpr std::string_view kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  using namespace std::chrono;
  sys_seconds time{seconds(std::clamp(unixSeconds, kFirstSecond, kLastSecond))};
  sys_days day = floor<days>(time);
  year_month_day date{day};
  hh_mm_ss clock{time - day};
  // "Sun, 06 Nov 1994 08:49:37 GMT", written digit by digit: this runs for every
  // file served, and formatted printing costs more than all the rest of it.
  std::string text(29, ' ');
  auto digits = [&text](std::size_t at, unsigned value, int count) {
    for (int i = count - 1; i >= 0; --i, value /= 10) text[at + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
  };
  text.replace(0, 3, kDays[weekday(day).c_encoding()]);
  text[3] = ',';
  digits(5, static_cast<unsigned>(date.day()), 2);
  text.replace(8, 3, kMonths[static_cast<unsigned>(date.month()) - 1]);
  digits(12, static_cast<unsigned>(static_cast<int>(date.year())), 4);
  digits(17, static_cast<unsigned>(clock.hours().count()), 2);
  text[19] = ':';
  digits(20, static_cast<unsigned>(clock.minutes().count()), 2);
  text[22] = ':';
  digits(23, static_cast<unsigned>(clock.seconds().count()), 2);
  text.replace(26, 3, "GMT");
  return text;
}

// Every reply carries the date; formatting it for each would add the calendar
// arithmetic and an allocation to every small reply. A text per thread needs no
// lock, and a serving thread moves to the next second at its first reply in it.
std::string_view currentHttpDate() {
  struct Cached {
    std::int64_t second = std::numeric_limits<std::int64_t>::min();
    std::array<char, 29> text{};
  };
  thread_local Cached cached;
  using namespace std::chrono;
  std::int64_t now = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  if (now != cached.second) {
    std::string text = formatHttpDate(now);
    std::copy_n(text.begin(), cached.text.size(), cached.text.begin());
    cached.second = now;
  }
  return {cached.text.data(), cached.text.size()};
}

}  // namespace http_text
