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

}  // namespace
