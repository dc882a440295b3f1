#include "url_text.hpp"

#include "header_lines.hpp"
#include "http_text/percent.hpp"

namespace server {

std::optional<std::string> redirectLocation(std::string_view path, std::string_view rawQuery) {
  std::string location = http_text::percentEncodePath(path);
  if (!rawQuery.empty()) location.append("?").append(rawQuery);
  // The field's name, colon and blank take room on the line as well.
  if (location.size() > kLongestHeaderLine - 16) return std::nullopt;
  return location;
}

}  // namespace server
