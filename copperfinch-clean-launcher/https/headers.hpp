#pragma once
// Header lists of outgoing requests and incoming replies: names keep their
// spelling, lookups ignore ASCII case.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace https {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The first value of `name`, or nothing.
std::optional<std::string_view> findHeader(const Headers& headers, std::string_view name);

// Replaces every earlier value of `name` with this one.
void setHeader(Headers& headers, std::string_view name, std::string value);

void removeHeader(Headers& headers, std::string_view name);

}  // namespace https
