// HTTP dates from request headers: whatever parses must survive the formatter,
// and every formatted date must parse back, in all three forms.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "fuzz_check.hpp"
#include "http_text/http_date.hpp"

namespace {

constexpr std::int64_t kFirstSecond = -62167219200;  // 0000-01-01T00:00:00Z
constexpr std::int64_t kLastSecond = 253402300799;   // 9999-12-31T23:59:59Z

constexpr std::string_view kShortDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::string_view kLongDays[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

std::string_view longDay(std::string_view shortDay) {
  for (std::size_t i = 0; i < 7; ++i)
    if (kShortDays[i] == shortDay) return kLongDays[i];
  FUZZ_CHECK(false);
  return {};
}

// From "Sun, 06 Nov 1994 08:49:37 GMT": fields by position.
std::string asRfc850(const std::string& imf) {
  std::string_view d = imf;
  return std::string(longDay(d.substr(0, 3))) + ", " + std::string(d.substr(5, 2)) + "-" + std::string(d.substr(8, 3)) +
         "-" + std::string(d.substr(14, 2)) + " " + std::string(d.substr(17, 8)) + " GMT";
}

std::string asAsctime(const std::string& imf) {
  std::string_view d = imf;
  std::string day(d.substr(5, 2));
  if (day[0] == '0') day[0] = ' ';
  return std::string(d.substr(0, 3)) + " " + std::string(d.substr(8, 3)) + " " + day + " " +
         std::string(d.substr(17, 8)) + " " + std::string(d.substr(12, 4));
}

void checkFormatted(std::int64_t seconds) {
  std::string text = http_text::formatHttpDate(seconds);
  FUZZ_CHECK(text.size() == 29 && text.ends_with(" GMT"));
  std::optional<std::int64_t> back = http_text::parseHttpDate(text);
  FUZZ_CHECK(back && *back == seconds);
  FUZZ_CHECK(http_text::parseHttpDate(asAsctime(text)) == seconds);
  // Two-digit years stand for 1969 to 2068 only.
  int year = std::stoi(text.substr(12, 4));
  if (year >= 1969 && year <= 2068) FUZZ_CHECK(http_text::parseHttpDate(asRfc850(text)) == seconds);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzzText(data, size);
  if (std::optional<std::int64_t> seconds = http_text::parseHttpDate(text)) {
    FUZZ_CHECK(*seconds >= kFirstSecond && *seconds <= kLastSecond);
    checkFormatted(*seconds);
    // An IMF-fixdate comes back byte for byte, but for a day name the parser
    // does not check against the date.
    if (text.size() == 29 && text[3] == ',' && text.ends_with(" GMT"))
      FUZZ_CHECK(http_text::formatHttpDate(*seconds).substr(3) == text.substr(3));
  }
  // The same bytes as a time: every representable second round-trips.
  FuzzedDataProvider input(data, size);
  checkFormatted(input.ConsumeIntegralInRange(kFirstSecond, kLastSecond));
  return 0;
}
