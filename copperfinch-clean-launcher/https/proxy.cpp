#include "proxy.hpp"

#include "server/http_text.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>
#include <charconv>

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

// Splits "name:port" (brackets around IPv6 names); the port is 0 when absent.
std::pair<std::string, unsigned> splitPort(std::string_view entry) {
  std::size_t colon = entry.rfind(':');
  bool bracketed = entry.starts_with('[');
  if (colon == std::string_view::npos || (bracketed && colon < entry.find(']')) ||
      (!bracketed && entry.find(':') != colon))
    return {std::string(entry), 0};
  unsigned port = 0;
  std::string_view digits = entry.substr(colon + 1);
  std::from_chars(digits.data(), digits.data() + digits.size(), port);
  return {std::string(entry.substr(0, colon)), port};
}

bool nameMatches(const std::string& host, std::string name) {
  if (name.starts_with("*.")) name.erase(0, 1);
  if (name.starts_with('.')) return host.ends_with(name);
  return host == name || host.ends_with("." + name);
}

bool exempted(const Url& target, std::string_view entry) {
  if (entry == "*") return true;
  std::optional<ip::address> address = addressOf(target.host);
  if (address && entry.find('/') != std::string_view::npos) return inRange(*address, entry);
  auto [name, port] = splitPort(entry);
  if (port != 0 && port != target.port) return false;
  if (std::optional<ip::address> entryAddress = addressOf(name)) return address && *address == *entryAddress;
  return !address && nameMatches(target.host, name);
}

bool isLoopback(const Url& target) {
  std::optional<ip::address> address = addressOf(target.host);
  return target.host == "localhost" || (address && address->is_loopback());
}

}  // namespace

ProxyEnvironment readProxyEnvironment() {
  return {firstSet("HTTPS_PROXY", "https_proxy"), firstSet("NO_PROXY", "no_proxy")};
}

std::optional<std::string> proxyFor(const ProxyEnvironment& environment, const Url& target) {
  if (target.scheme != "https" || environment.httpsProxy.empty() || isLoopback(target)) return std::nullopt;
  std::string_view list = environment.noProxy;
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string entry = server::asciiLower(server::trimBlanks(list.substr(0, comma)));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (!entry.empty() && exempted(target, entry)) return std::nullopt;
  }
  const std::string& proxy = environment.httpsProxy;
  return proxy.find("://") == std::string::npos ? "http://" + proxy : proxy;
}

}  // namespace https
