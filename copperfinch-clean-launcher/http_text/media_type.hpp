#pragma once
// Media types with parameters (RFC 9110, section 8.3.1): a request's
// "Content-Type" and the registry's "Content Type" values.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http_text {

struct MediaType {
  std::string type, subtype;  // in lower case
  // Names in lower case; values as written, a quoted string with its quotes.
  std::vector<std::pair<std::string, std::string>> parameters;
};

// type "/" subtype *( OWS ";" OWS [ parameter ] ), blanks before and after the
// whole allowed. A parameter is name OWS "=" OWS value, blanks taken on either
// side of the "=" although section 5.6.6 has none there; a quoted value holds no
// control character but tab. A name given twice makes the type ambiguous, so
// unparseable.
std::optional<MediaType> parseMediaType(std::string_view text);

bool hasParameter(const MediaType& media, std::string_view name);

}  // namespace http_text
