#pragma once
// Absolute http and https addresses: parsing, printing, and resolving a
// redirect's "Location" against the address it answered. Which schemes and
// hosts a caller goes on to is its own policy.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace http_text {

struct Url {
  std::string scheme;       // "http" or "https", lower case
  std::string host;         // lower case; an IPv6 literal keeps its brackets
  std::uint16_t port = 0;   // as given, or the scheme's default
  bool portGiven = false;
  std::string target = "/";  // path and query, never empty; no fragment
};

// Nothing for anything but an absolute http or https address with a host, and
// for addresses that carry user information.
std::optional<Url> parseUrl(std::string_view text);

std::string formatUrl(const Url& url);

// The address a reference names relative to `base` (RFC 3986 section 5.2); bytes
// that cannot stand in a path or query are percent-encoded on the way.
std::optional<Url> resolveReference(const Url& base, std::string_view reference);

// The host without IPv6 brackets, as a resolver or TLS wants it.
std::string bareHost(std::string_view host);

}  // namespace http_text
