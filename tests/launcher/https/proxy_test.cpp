// Choosing the proxy for a connection.
#include <gtest/gtest.h>

#include "http_text/url.hpp"
#include "https/proxy.hpp"

namespace {

struct Case {
  std::string noProxy;
  std::string target;
  bool proxied;
};

class ProxyForTest : public testing::TestWithParam<Case> {};

TEST_P(ProxyForTest, NoProxyExemptsMatchingHosts) {
  https::ProxyEnvironment environment{"http://127.0.0.1:8888", GetParam().noProxy};
  std::optional<std::string> proxy = https::proxyFor(environment, *http_text::parseUrl(GetParam().target));
  EXPECT_EQ(proxy.has_value(), GetParam().proxied) << GetParam().noProxy << " / " << GetParam().target;
  if (proxy) {
    EXPECT_EQ(*proxy, "http://127.0.0.1:8888");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyForTest,
    testing::Values(Case{"", "https://accounts.example/", true},
                    Case{"*", "https://accounts.example/", false},
                    Case{"accounts.example", "https://accounts.example/", false},
                    Case{"ACCOUNTS.example", "https://accounts.example/", false},
                    Case{"example", "https://accounts.example/", false},
                    Case{"counts.example", "https://accounts.example/", true},
                    Case{".example", "https://accounts.example/", false},
                    Case{".accounts.example", "https://accounts.example/", true},
                    Case{"*.example", "https://accounts.example/", false},
                    Case{"other.example, accounts.example", "https://accounts.example/", false},
                    Case{" other.example ,,", "https://accounts.example/", true},
                    Case{"accounts.example:443", "https://accounts.example/", false},
                    Case{"accounts.example:8443", "https://accounts.example/", true},
                    Case{"accounts.example:", "https://accounts.example/", false},
                    // A port that is no port makes the entry exempt nothing.
                    Case{"accounts.example:https", "https://accounts.example/", true},
                    Case{"[fd00::5]:443", "https://[fd00::5]/", false},
                    Case{"fd00::5", "https://[fd00::5]/", false},
                    Case{"10.1.2.3", "https://10.1.2.3/", false},
                    Case{"10.1.2.4", "https://10.1.2.3/", true},
                    Case{"10.0.0.0/8", "https://10.1.2.3/", false},
                    Case{"192.168.0.0/16", "https://10.1.2.3/", true},
                    Case{"fd00::/8", "https://[fd00::5]/", false},
                    Case{"", "https://127.0.0.1/", false},
                    Case{"", "https://localhost/", false},
                    Case{"", "https://[::1]/", false},
                    Case{"", "http://plain.example/", false}));

TEST(ProxyForTest, WithoutProxyVariableEverythingIsDirect) {
  EXPECT_EQ(https::proxyFor({"", ""}, *http_text::parseUrl("https://accounts.example/")), std::nullopt);
}

TEST(ProxyForTest, ProxyWithoutSchemeIsHttp) {
  EXPECT_EQ(https::proxyFor({"proxy.example:3128", ""}, *http_text::parseUrl("https://a.example/")),
            "http://proxy.example:3128");
}

struct AddressCase {
  std::string_view text;
  bool valid;
  std::string_view scheme = "";
  std::string_view host = "";
  std::uint16_t port = 0;
  std::optional<std::string_view> user = std::nullopt;
  std::string_view password = "";
};

class ProxyAddressTest : public testing::TestWithParam<AddressCase> {};

TEST_P(ProxyAddressTest, ReadsSchemeCredentialsHostAndPort) {
  const AddressCase& c = GetParam();
  std::optional<https::ProxyAddress> address = https::parseProxyAddress(c.text);
  ASSERT_EQ(address.has_value(), c.valid) << c.text;
  if (!address) return;
  EXPECT_EQ(address->scheme, c.scheme);
  EXPECT_EQ(address->host, c.host);
  EXPECT_EQ(address->port, c.port);
  EXPECT_EQ(address->user, c.user ? std::optional<std::string>(*c.user) : std::nullopt);
  EXPECT_EQ(address->password, c.password);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyAddressTest,
    testing::Values(AddressCase{"http://127.0.0.1:8888", true, "http", "127.0.0.1", 8888},
                    AddressCase{"http://proxy.example:3128/", true, "http", "proxy.example", 3128},
                    AddressCase{"HTTP://Proxy.Example:3128", true, "http", "proxy.example", 3128},
                    AddressCase{"http://user:secret@proxy:3128", true, "http", "proxy", 3128, "user", "secret"},
                    AddressCase{"http://user@proxy:3128", true, "http", "proxy", 3128, "user", ""},
                    AddressCase{"http://us%40er:se%3Acr:et@proxy:3128", true, "http", "proxy", 3128, "us@er",
                                "se:cr:et"},
                    AddressCase{"http://a@b@proxy:3128", true, "http", "proxy", 3128, "a@b", ""},
                    AddressCase{"http://proxy", true, "http", "proxy", 1080},
                    AddressCase{"https://proxy", true, "https", "proxy", 443},
                    AddressCase{"https://u:p@[fd00::1]:8443", true, "https", "[fd00::1]", 8443, "u", "p"},
                    AddressCase{"socks5://proxy:1080", false},
                    AddressCase{"proxy:3128", false},
                    AddressCase{"http://user:secret@:3128", false},
                    AddressCase{"http://proxy:http", false},
                    AddressCase{"http://proxy:70000", false},
                    AddressCase{"http://proxy:0", false},
                    AddressCase{"http://us%zzer@proxy:3128", false},
                    AddressCase{"http://proxy:3128/path", false}));

// WinHTTP hands a proxy's refusal of the tunnel over as the request's reply;
// only without a proxy can a 407 be the service's own reply.
struct RefusalCase {
  unsigned status;
  bool throughProxy;
  bool secured;
  bool refusal;
};

class ProxyRefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(ProxyRefusalTest, TellsTheProxysAnswerFromTheServices) {
  const RefusalCase& c = GetParam();
  EXPECT_EQ(https::isProxyRefusal(c.status, c.throughProxy, c.secured), c.refusal)
      << c.status << " proxy " << c.throughProxy << " secured " << c.secured;
}

INSTANTIATE_TEST_SUITE_P(Cases, ProxyRefusalTest,
                         testing::Values(RefusalCase{407, true, true, true},     // a 407 through a proxy
                                         RefusalCase{407, true, false, true},
                                         RefusalCase{403, true, false, true},    // the tunnel refused
                                         RefusalCase{502, true, false, true},
                                         RefusalCase{200, true, false, true},
                                         RefusalCase{200, true, true, false},    // the service's replies
                                         RefusalCase{403, true, true, false},
                                         RefusalCase{502, true, true, false},
                                         RefusalCase{407, false, true, false},   // no proxy: the service's own
                                         RefusalCase{407, false, false, false},
                                         RefusalCase{200, false, false, false}));

}  // namespace
