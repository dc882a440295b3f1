#pragma once
// Percent-encoding of URL paths.
#include <optional>
#include <string>
#include <string_view>

namespace server {

// Decodes every "%XX"; nothing when an escape is malformed.
std::optional<std::string> percentDecode(std::string_view text);

// Encodes a path: letters, digits, "-_.~$&+,/:;=@" stay, every other byte becomes
// "%" and two upper-case hexadecimal digits.
std::string percentEncodePath(std::string_view path);

// A "Location" for a redirect to `path` (encoded as above) with the query as it
// was sent; nothing when it would be longer than a header field may be.
std::optional<std::string> redirectLocation(std::string_view path, std::string_view rawQuery);

}  // namespace server
