/*
 * Searches header lists from front to back; setting a header removes its earlier values and
 * appends the new one at the end.
 */
#include "headers.hpp"

#include <algorithm>

#include "http_text/ascii_case.hpp"

namespace https {

// The view points into the list, so use it before changing the list.
std::optional<std::string_view> findHeader(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers)
    if (http_text::equalsIgnoringCase(key, name)) return value;
  return std::nullopt;
}

void setHeader(Headers& headers, std::string_view name, std::string value) {
  removeHeader(headers, name);
  headers.emplace_back(std::string(name), std::move(value));
}

void removeHeader(Headers& headers, std::string_view name) {
  std::erase_if(headers, [&](const auto& header) { return http_text::equalsIgnoringCase(header.first, name); });
}

}  // namespace https
