#pragma once
// HTTP dates (RFC 9110, section 5.6.7): the reply's own "Date", files'
// "Last-Modified", and the dates of conditional requests.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace http_text {

// The IMF-fixdate form, "Sun, 06 Nov 1994 08:49:37 GMT", of a time given as whole
// seconds since the start of 1970, UTC. Times outside the years 0 to 9999 are
// held to the nearest of them.
std::string formatHttpDate(std::int64_t unixSeconds);

// The IMF-fixdate of the current second, for a reply's "Date" (RFC 9110, section
// 6.6.1). Each thread formats it at most once a second and keeps the text, which
// stays valid until the same thread's next call.
std::string_view currentHttpDate();

// Seconds since the start of 1970, UTC, of a date in any of the three forms a
// recipient accepts: IMF-fixdate, the obsolete RFC 850 form ("Sunday,
// 06-Nov-94 08:49:37 GMT"; two-digit years from 69 are 19xx, below 20xx) and
// asctime ("Sun Nov  6 08:49:37 1994"). Nothing for anything else, including an
// impossible day or time.
std::optional<std::int64_t> parseHttpDate(std::string_view text);

}  // namespace http_text
