#pragma once
// The local server's redirect locations.
#include <optional>
#include <string>
#include <string_view>

namespace server {

// A "Location" for a redirect to `path` (percent-encoded as a path) with the
// query as it was sent; nothing when it would be longer than a header field may be.
std::optional<std::string> redirectLocation(std::string_view path, std::string_view rawQuery);

}  // namespace server
