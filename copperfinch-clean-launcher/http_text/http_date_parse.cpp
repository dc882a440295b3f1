// Reading HTTP dates: the three forms of RFC 9110, section 5.6.7, strictly.
#include <array>
#include <chrono>

#include "http_date.hpp"

namespace http_text {
namespace {

// The day name must come from the list, but callers drop its index, so it is not compared with the
// date.
constexpr std::array<std::string_view, 7> kShortDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kLongDays = {"Monday", "Tuesday", "Wednesday", "Thursday",
                                                        "Friday", "Saturday", "Sunday"};
// Order matters, since callers add 1 to the index: "Nov" is at 10 and gives month 11.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Consumes text from the front of a date, failing once anything does not fit.
struct Reader {
  std::string_view rest;
  // Once false this stays false and later reads consume nothing, so a form can run all its steps
  // and test the flag once at the end.
  bool ok = true;

  void literal(std::string_view expected) {
    // substr shortens itself at the end of the text, so a date that is cut off compares unequal
    // instead of reading too far.
    if (ok && rest.substr(0, expected.size()) == expected)
      rest.remove_prefix(expected.size());
    else
      ok = false;
  }
  template <size_t N>
  int name(const std::array<std::string_view, N>& names) {
    for (size_t i = 0; ok && i < N; ++i) {
      if (rest.substr(0, names[i].size()) == names[i]) {
        rest.remove_prefix(names[i].size());
        return static_cast<int>(i);
      }
    }
    // Callers turn the -1 into month 0, which goes no further because they return nothing when ok
    // is false.
    ok = false;
    return -1;
  }
  int digits(size_t count) {
    // Takes exactly `count` digits, leading zeros included: "08" gives 8, while "8:" fails at the
    // colon. After a failure the partial value is meaningless.
    int value = 0;
    for (size_t i = 0; ok && i < count; ++i) {
      if (rest.empty() || rest[0] < '0' || rest[0] > '9') {
        ok = false;
        break;
      }
      value = value * 10 + (rest[0] - '0');
      rest.remove_prefix(1);
    }
    return value;
  }
  // asctime pads a one-digit day with a space.
  int paddedDay() {
    // In "Nov  6" the caller's literal has taken the first space and this takes the second,
    // leaving one digit. "16" goes to the two-digit read.
    if (!rest.empty() && rest[0] == ' ') {
      rest.remove_prefix(1);
      return digits(1);
    }
    return digits(2);
  }
};

struct Fields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

void readClock(Reader& r, Fields& f) {
  f.hour = r.digits(2);
  r.literal(":");
  f.minute = r.digits(2);
  r.literal(":");
  f.second = r.digits(2);
}

std::optional<Fields> imfFixdate(std::string_view text) {
  Reader r{text};
  Fields f;
  r.name(kShortDays);
  r.literal(", ");
  f.day = r.digits(2);
  r.literal(" ");
  f.month = r.name(kMonths) + 1;
  r.literal(" ");
  f.year = r.digits(4);
  r.literal(" ");
  readClock(r, f);
  r.literal(" GMT");
  // The rest must be empty too, or a valid date followed by other text would pass.
  return r.ok && r.rest.empty() ? std::optional<Fields>(f) : std::nullopt;
}

std::optional<Fields> rfc850(std::string_view text) {
  Reader r{text};
  Fields f;
  r.name(kLongDays);
  r.literal(", ");
  f.day = r.digits(2);
  r.literal("-");
  f.month = r.name(kMonths) + 1;
  r.literal("-");
  int year = r.digits(2);
  // 94 becomes 1994 and 68 becomes 2068.
  f.year = year >= 69 ? 1900 + year : 2000 + year;
  r.literal(" ");
  readClock(r, f);
  r.literal(" GMT");
  return r.ok && r.rest.empty() ? std::optional<Fields>(f) : std::nullopt;
}

std::optional<Fields> asctime(std::string_view text) {
  Reader r{text};
  Fields f;
  r.name(kShortDays);
  r.literal(" ");
  f.month = r.name(kMonths) + 1;
  r.literal(" ");
  f.day = r.paddedDay();
  r.literal(" ");
  readClock(r, f);
  r.literal(" ");
  f.year = r.digits(4);
  return r.ok && r.rest.empty() ? std::optional<Fields>(f) : std::nullopt;
}

std::optional<std::int64_t> toUnixSeconds(const Fields& f) {
  using namespace std::chrono;
  year_month_day date{year(f.year), month(static_cast<unsigned>(f.month)), day(static_cast<unsigned>(f.day))};
  // The readers check only digits and names, so ranges are caught here; ok() refuses day 0 or 30
  // February, leap years considered.
  if (!date.ok() || f.hour > 23 || f.minute > 59 || f.second > 59) return std::nullopt;
  std::int64_t days = sys_days(date).time_since_epoch().count();
  // The 64-bit day count keeps the product from overflowing int. For 6 Nov 1994 08:49:37 it is
  // 9075 * 86400 + 28800 + 2940 + 37 = 784111777.
  return days * 86400 + f.hour * 3600 + f.minute * 60 + f.second;
}

}  // namespace

std::optional<std::int64_t> parseHttpDate(std::string_view text) {
  for (auto form : {imfFixdate, rfc850, asctime}) {
    // No text fits two forms, as they differ right after the day name. The first fit therefore
    // decides, and an impossible date in it ends the search with nothing.
    if (std::optional<Fields> fields = form(text)) return toUnixSeconds(*fields);
  }
  return std::nullopt;
}

}  // namespace http_text
