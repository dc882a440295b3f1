#pragma once
// Where the account service is and the requests the relay sends it.
#include <optional>
#include <string>
#include <string_view>

#include "https/request.hpp"

namespace relay {

// The build-time origin: "https://" and a host name, no port, path or slash.
std::string_view accountOrigin();

inline constexpr std::string_view kUserAgent = "Orchardlexica-Desktop/3.0";

// The reachability probe: a GET of the origin's "/" asking for its first byte.
https::Request probeRequest(std::string_view origin);

// The gateway's POST of a URL-encoded body to origin + path; nothing when that
// does not make an https address.
std::optional<https::Request> upstreamRequest(std::string_view origin, std::string_view path, std::string body);

}  // namespace relay
