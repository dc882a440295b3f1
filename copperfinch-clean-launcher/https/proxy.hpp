#pragma once
// Which proxy, if any, an outgoing connection goes through.
#include <optional>
#include <string>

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

}  // namespace https
