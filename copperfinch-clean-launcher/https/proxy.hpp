#pragma once
// Which proxy, if any, an outgoing connection goes through.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http_text/url.hpp"

namespace https {

struct ProxyEnvironment {
  std::string httpsProxy;  // HTTPS_PROXY, else https_proxy
  std::string noProxy;     // NO_PROXY, else no_proxy
};

// Reads the variables; the upper-case name wins when both are set and not empty.
ProxyEnvironment readProxyEnvironment();

// The proxy address for a connection to `target`, or nothing for a direct one.
// Only https addresses use HTTPS_PROXY. NO_PROXY is a comma-separated list of
// "*", IP addresses, CIDR ranges and host names (with an optional port); a name
// covers its subdomains, and a leading "." or "*." covers only those. Loopback
// hosts never go through a proxy. A proxy given without a scheme is taken as
// "http://".
std::optional<std::string> proxyFor(const ProxyEnvironment& environment, const http_text::Url& target);

// A proxy address as proxyFor gives it: "http://" or "https://", optional user
// information, a host and an optional port; a path of "/" alone is allowed.
struct ProxyAddress {
  std::string scheme;  // "http" or "https", lower case
  std::string host;    // an IPv6 literal keeps its brackets
  std::uint16_t port = 0;  // as given, else 1080 for http and 443 for https
  std::optional<std::string> user;  // percent-decoded, when given
  std::string password;              // percent-decoded; empty when none
};

// Nothing for another scheme, a host that is missing, a port that is not a
// port, user information whose escapes do not decode, or a path.
std::optional<ProxyAddress> parseProxyAddress(std::string_view proxy);

// Whether a reply head through a proxy is the proxy's own answer to the tunnel
// request rather than the service's: some HTTP stacks (WinHTTP) hand a proxy's
// 407, or any refusal of the tunnel, over as the request's own reply. A 407, or a
// reply that came without the service's TLS session (`secured` false), is then
// a failed exchange, never a reply of the service.
constexpr bool isProxyRefusal(unsigned status, bool throughProxy, bool secured) {
  return throughProxy && (status == 407 || !secured);
}

}  // namespace https
