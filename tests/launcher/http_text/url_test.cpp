// Addresses: parsing and resolving redirect locations.
#include <gtest/gtest.h>

#include "http_text/url.hpp"

namespace {

struct ParseCase {
  std::string text;
  std::optional<std::string> formatted;  // nothing: refused
};

class ParseUrlTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseUrlTest, AcceptsAbsoluteHttpAddressesOnly) {
  std::optional<http_text::Url> url = http_text::parseUrl(GetParam().text);
  EXPECT_EQ(url ? std::optional<std::string>(http_text::formatUrl(*url)) : std::nullopt, GetParam().formatted)
      << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseUrlTest,
    testing::Values(ParseCase{"https://accounts.example", "https://accounts.example/"},
                    ParseCase{"HTTPS://Accounts.Example/Path?Q=1#frag", "https://accounts.example/Path?Q=1"},
                    ParseCase{"http://h:8080/a/./b/../c", "http://h:8080/a/c"},
                    ParseCase{"https://h:/x", "https://h/x"},
                    ParseCase{"http://h:/x", "http://h/x"},
                    ParseCase{"http://h:65535", "http://h:65535/"},
                    ParseCase{"http://a:b:80/", std::nullopt},
                    ParseCase{"http://::1:80/", std::nullopt},
                    ParseCase{"http://[::1]x/", std::nullopt},
                    ParseCase{"https://[::1]:8443/", "https://[::1]:8443/"},
                    ParseCase{"https://h/a b?c d", "https://h/a%20b?c%20d"},
                    ParseCase{"https://h?x=1", "https://h/?x=1"},
                    ParseCase{"ftp://h/", std::nullopt},
                    ParseCase{"https:/h", std::nullopt},
                    ParseCase{"https://", std::nullopt},
                    ParseCase{"https://user@h/", std::nullopt},
                    ParseCase{"https://h:99999/", std::nullopt},
                    ParseCase{"https://h:0/", std::nullopt},
                    ParseCase{"https://h:x/", std::nullopt},
                    ParseCase{"https://bad host/", std::nullopt},
                    ParseCase{"/relative", std::nullopt},
                    ParseCase{"", std::nullopt}));

TEST(ParseUrlTest, DefaultPorts) {
  EXPECT_EQ(http_text::parseUrl("https://h/")->port, 443);
  EXPECT_EQ(http_text::parseUrl("http://h/")->port, 80);
  EXPECT_EQ(http_text::bareHost(http_text::parseUrl("https://[::1]/")->host), "::1");
  EXPECT_EQ(http_text::bareHost("h"), "h");
}

struct ResolveCase {
  std::string reference;
  std::optional<std::string> expected;
};

class ResolveReferenceTest : public testing::TestWithParam<ResolveCase> {};

// The examples of RFC 3986 section 5.4, on an http base, and a few of our own.
TEST_P(ResolveReferenceTest, FollowsRfc3986) {
  http_text::Url base = *http_text::parseUrl("http://a/b/c/d;p?q");
  std::optional<http_text::Url> resolved = http_text::resolveReference(base, GetParam().reference);
  EXPECT_EQ(resolved ? std::optional<std::string>(http_text::formatUrl(*resolved)) : std::nullopt, GetParam().expected)
      << GetParam().reference;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveReferenceTest,
    testing::Values(ResolveCase{"g", "http://a/b/c/g"}, ResolveCase{"./g", "http://a/b/c/g"},
                    ResolveCase{"g/", "http://a/b/c/g/"}, ResolveCase{"/g", "http://a/g"},
                    ResolveCase{"//g", "http://g/"}, ResolveCase{"?y", "http://a/b/c/d;p?y"},
                    ResolveCase{"g?y", "http://a/b/c/g?y"}, ResolveCase{"#s", "http://a/b/c/d;p?q"},
                    ResolveCase{"g#s", "http://a/b/c/g"}, ResolveCase{";x", "http://a/b/c/;x"},
                    ResolveCase{"", "http://a/b/c/d;p?q"}, ResolveCase{".", "http://a/b/c/"},
                    ResolveCase{"./", "http://a/b/c/"}, ResolveCase{"..", "http://a/b/"},
                    ResolveCase{"../", "http://a/b/"}, ResolveCase{"../g", "http://a/b/g"},
                    ResolveCase{"../..", "http://a/"}, ResolveCase{"../../g", "http://a/g"},
                    ResolveCase{"../../../g", "http://a/g"}, ResolveCase{"/./g", "http://a/g"},
                    ResolveCase{"/../g", "http://a/g"}, ResolveCase{"g.", "http://a/b/c/g."},
                    ResolveCase{"g/../h", "http://a/b/c/h"}, ResolveCase{"https://x.example/y", "https://x.example/y"},
                    ResolveCase{"g;x=1/./y", "http://a/b/c/g;x=1/y"},
                    ResolveCase{"g;x=1/../y", "http://a/b/c/y"}, ResolveCase{"//g:/x", "http://g/x"},
                    ResolveCase{"mailto:x@y", std::nullopt}, ResolveCase{"/new place", "http://a/new%20place"}));

}  // namespace
