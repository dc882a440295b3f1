#pragma once
// One field line of an HTTP header (RFC 9112, section 5): "name: value". The
// one reading of a reply's header lines for both HTTPS transports.
#include <optional>
#include <string_view>

#include "http_text/tokens.hpp"

namespace http_text {

struct FieldLine {
  std::string_view name;
  std::string_view value;  // without the blanks around it
};

// The line without its end: a final "\n", and a "\r" before it, are dropped.
constexpr std::string_view withoutLineEnd(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// Nothing for a line that is not a field: no ":", or a name that is empty or
// not a token (a status line, a blank line, white space before the colon).
// Bytes of the value pass as they are, 0x80 and above included.
inline std::optional<FieldLine> splitFieldLine(std::string_view line) {
  line = withoutLineEnd(line);
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view name = line.substr(0, colon);
  for (char c : name)
    if (!isTokenChar(c)) return std::nullopt;
  return FieldLine{name, trimBlanks(line.substr(colon + 1))};
}

}  // namespace http_text
