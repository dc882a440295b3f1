/*
 * Chooses the proxy for a connection and takes proxy addresses apart. proxyFor first settles the
 * cases that need no list, then tries the NO_PROXY entries in turn, and the first that exempts the
 * target gives a direct connection. It returns the proxy text without checking it beyond adding a
 * missing scheme; parseProxyAddress does the strict parsing and refuses the whole address when a
 * part is bad.
 */
#include "proxy.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>

#include "http_text/ascii_case.hpp"
#include "http_text/host_port.hpp"
#include "http_text/percent.hpp"
#include "http_text/tokens.hpp"
#include "platform/environment.hpp"

namespace https {
namespace {

namespace ip = boost::asio::ip;

std::string firstSet(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    std::optional<std::string> value = platform::environmentValue(name);
    if (value && !value->empty()) return *value;
  }
  return {};
}

std::optional<ip::address> addressOf(std::string_view host) {
  // make_address takes an IPv6 literal without brackets, so "[::1]" is cut to "::1".
  if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  boost::system::error_code error;
  ip::address address = ip::make_address(std::string(host), error);
  if (error) return std::nullopt;
  return address;
}

bool inRange(const ip::address& address, std::string_view cidr) {
  boost::system::error_code error;
  if (address.is_v4()) {
    ip::network_v4 network = ip::make_network_v4(std::string(cidr), error);
    return !error && ip::network_v4(address.to_v4(), network.prefix_length()).network() == network.network();
  }
  ip::network_v6 network = ip::make_network_v6(std::string(cidr), error);
  return !error && ip::network_v6(address.to_v6(), network.prefix_length()).network() == network.network();
}

// "*.example.com" becomes ".example.com", which matches "a.example.com" but not "example.com". A
// plain "example.com" matches both, and the dot put before it keeps "badexample.com" out.
bool nameMatches(const std::string& host, std::string name) {
  if (name.starts_with("*.")) name.erase(0, 1);
  if (name.starts_with('.')) return host.ends_with(name);
  return host == name || host.ends_with("." + name);
}

bool exempted(const http_text::Url& target, std::string_view entry) {
  if (entry == "*") return true;
  std::optional<ip::address> address = addressOf(target.host);
  if (address && entry.find('/') != std::string_view::npos) return inRange(*address, entry);
  // An entry whose port is not a port exempts nothing.
  std::optional<http_text::HostAndPort> split = http_text::splitHostPort(entry);
  if (!split) return false;
  // An entry with a port covers that port alone; one without covers every port.
  if (!split->port.empty() && http_text::portNumber(split->port) != target.port) return false;
  std::string name(split->host);
  // Addresses are compared by value, not spelling, and a name entry never covers a target given as
  // an address.
  if (std::optional<ip::address> entryAddress = addressOf(name)) return address && *address == *entryAddress;
  return !address && nameMatches(target.host, name);
}

bool isLoopback(const http_text::Url& target) {
  std::optional<ip::address> address = addressOf(target.host);
  // No name is looked up here: apart from "localhost", only a literal loopback address counts.
  return target.host == "localhost" || (address && address->is_loopback());
}

// The caller must have made sure that "://" is present: without it, end + 3 would wrap round to 2
// and cut into the text. On return the view starts after the separator.
std::optional<std::string> schemeOf(std::string_view& proxy) {
  std::size_t end = proxy.find("://");
  std::string scheme = http_text::asciiLower(proxy.substr(0, end));
  proxy.remove_prefix(end + 3);
  if (scheme != "http" && scheme != "https") return std::nullopt;
  return scheme;
}

// "user", "user:password", each percent-encoded; RFC 3986 section 3.2.1.
bool takeUserInformation(std::string_view& authority, ProxyAddress& address) {
  // The last "@" ends the user information, while the first ":" inside it ends the user, so
  // "u:a:b@host" splits into user "u", password "a:b" and host "host".
  std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return true;
  std::string_view information = authority.substr(0, at);
  authority.remove_prefix(at + 1);
  std::size_t colon = information.find(':');
  std::optional<std::string> user = http_text::percentDecode(information.substr(0, colon));
  std::optional<std::string> password =
      http_text::percentDecode(colon == std::string_view::npos ? std::string_view() : information.substr(colon + 1));
  if (!user || !password) return false;
  address.user = std::move(*user);
  address.password = std::move(*password);
  return true;
}

}  // namespace

std::optional<ProxyAddress> parseProxyAddress(std::string_view proxy) {
  if (proxy.find("://") == std::string_view::npos) return std::nullopt;
  ProxyAddress address;
  std::optional<std::string> scheme = schemeOf(proxy);
  if (!scheme) return std::nullopt;
  address.scheme = std::move(*scheme);
  if (proxy.ends_with('/')) proxy.remove_suffix(1);
  if (proxy.find_first_of("/?#") != std::string_view::npos) return std::nullopt;
  if (!takeUserInformation(proxy, address)) return std::nullopt;
  std::optional<http_text::HostAndPort> split = http_text::splitHostPort(proxy);
  if (!split || split->host.empty()) return std::nullopt;
  address.host = http_text::asciiLower(split->host);
  if (split->port.empty()) {
    address.port = address.scheme == "https" ? 443 : 1080;
  } else if (std::optional<std::uint16_t> port = http_text::portNumber(split->port); port && *port != 0) {
    address.port = *port;
  } else {
    return std::nullopt;
  }
  return address;
}

ProxyEnvironment readProxyEnvironment() {
  return {firstSet("HTTPS_PROXY", "https_proxy"), firstSet("NO_PROXY", "no_proxy")};
}

std::optional<std::string> proxyFor(const ProxyEnvironment& environment, const http_text::Url& target) {
  if (target.scheme != "https" || environment.httpsProxy.empty() || isLoopback(target)) return std::nullopt;
  std::string_view list = environment.noProxy;
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string entry = http_text::asciiLower(http_text::trimBlanks(list.substr(0, comma)));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (!entry.empty() && exempted(target, entry)) return std::nullopt;
  }
  const std::string& proxy = environment.httpsProxy;
  return proxy.find("://") == std::string::npos ? "http://" + proxy : proxy;
}

}  // namespace https
