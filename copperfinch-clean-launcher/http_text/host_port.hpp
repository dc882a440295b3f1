#pragma once
// An authority's host and port: a Host header, the authority of an absolute
// URL, an entry of NO_PROXY.
#include <cstdint>
#include <optional>
#include <string_view>

namespace http_text {

struct HostAndPort {
  std::string_view host;  // an IPv6 literal keeps its brackets
  std::string_view port;  // the digits after ":", empty when none were given
};

// Splits "host", "host:port", "[v6]" or "[v6]:port". An unbracketed text with
// more than one ":" is all host (a bare IPv6 address). Nothing when what follows
// the host is not ":" and digits. Whether the host itself is well formed, and
// whether the port is in range, is the caller's question.
std::optional<HostAndPort> splitHostPort(std::string_view authority);

// 0 to 65535 in decimal digits; nothing for anything else, an empty text included.
std::optional<std::uint16_t> portNumber(std::string_view digits);

}  // namespace http_text
