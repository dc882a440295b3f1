#pragma once
// HTTP dates (RFC 9110, section 5.6.7).
#include <cstdint>
#include <string>

namespace files {

// The IMF-fixdate form, "Sun, 06 Nov 1994 08:49:37 GMT", of a time given as whole
// seconds since the start of 1970, UTC. Times outside the years 0 to 9999 are
// held to the nearest of them.
std::string formatHttpDate(std::int64_t unixSeconds);

}  // namespace files
