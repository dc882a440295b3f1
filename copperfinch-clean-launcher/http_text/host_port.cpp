/*
 * Splits an authority into host and port by position alone, then reads the port as a number in a
 * separate step. The views returned by splitHostPort point into the caller's text, which must
 * outlive them.
 */
#include "host_port.hpp"

#include <charconv>

namespace http_text {
namespace {

bool isDigits(std::string_view text) { return text.find_first_not_of("0123456789") == std::string_view::npos; }

std::optional<HostAndPort> withPort(std::string_view host, std::string_view rest) {
  // "host" and "host:" both end up with an empty port, the second through the last line, as
  // isDigits accepts an empty text.
  if (rest.empty()) return HostAndPort{host, {}};
  if (rest.front() != ':' || !isDigits(rest.substr(1))) return std::nullopt;
  return HostAndPort{host, rest.substr(1)};
}

}  // namespace

std::optional<HostAndPort> splitHostPort(std::string_view authority) {
  if (authority.starts_with('[')) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return withPort(authority.substr(0, close + 1), authority.substr(close + 1));
  }
  std::size_t colon = authority.find(':');
  // A second colon means a bare IPv6 address: "::1" is all host, while "[::1]:80" was split above.
  if (colon == std::string_view::npos || authority.find(':', colon + 1) != std::string_view::npos)
    return HostAndPort{authority, {}};
  return withPort(authority.substr(0, colon), authority.substr(colon));
}

std::optional<std::uint16_t> portNumber(std::string_view digits) {
  unsigned value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The empty check is needed because isDigits lets an empty text through. "65536" fails the range
  // test, a number too big for unsigned fails through error, and "0080" gives 80.
  if (digits.empty() || !isDigits(digits) || error != std::errc() || end != digits.data() + digits.size() ||
      value > 65535)
    return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace http_text
