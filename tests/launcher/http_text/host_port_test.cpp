// Host and port of an authority, and the ASCII case rules beside them.
#include <gtest/gtest.h>

#include "http_text/ascii_case.hpp"
#include "http_text/host_port.hpp"

namespace {

// An empty second string means the authority was accepted without port digits, while nullopt means
// it was refused.
struct SplitCase {
  std::string authority;
  std::optional<std::pair<std::string, std::string>> expected;  // host, port digits
};

class SplitHostPortTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitHostPortTest, SplitsAtThePortColon) {
  std::optional<http_text::HostAndPort> split = http_text::splitHostPort(GetParam().authority);
  std::optional<std::pair<std::string, std::string>> got;
  // Turning the result into the expected type lets one comparison cover refusal, host and port
  // together.
  if (split) got = {std::string(split->host), std::string(split->port)};
  EXPECT_EQ(got, GetParam().expected) << GetParam().authority;
}

using Pair = std::pair<std::string, std::string>;

// Two or more colons outside brackets make the whole text a host, so "a:b:80" has no port. The
// port is checked for digits but not for range: 21 digits pass here, and the limit belongs to
// portNumber.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitHostPortTest,
    testing::Values(SplitCase{"localhost", Pair{"localhost", ""}}, SplitCase{"h:8080", Pair{"h", "8080"}},
                    SplitCase{"h:", Pair{"h", ""}}, SplitCase{"", Pair{"", ""}},
                    SplitCase{"h:123456789012345678901", Pair{"h", "123456789012345678901"}},
                    SplitCase{"[::1]", Pair{"[::1]", ""}}, SplitCase{"[::1]:81", Pair{"[::1]", "81"}},
                    SplitCase{"::1", Pair{"::1", ""}}, SplitCase{"a:b:80", Pair{"a:b:80", ""}},
                    SplitCase{"h:x", std::nullopt}, SplitCase{"h:-1", std::nullopt}, SplitCase{"h:+1", std::nullopt},
                    SplitCase{"h: 1", std::nullopt}, SplitCase{"[::1", std::nullopt},
                    SplitCase{"[::1]x", std::nullopt}, SplitCase{"[::1]:x", std::nullopt}));

// Leading zeros do not count against the limit, so "00443" is 443. The value 65536 is one too
// many, and 99999999999 would overflow 32 bits if the sum were not checked on the way.
TEST(PortNumberTest, DecimalUpTo65535) {
  EXPECT_EQ(http_text::portNumber("0"), 0);
  EXPECT_EQ(http_text::portNumber("00443"), 443);
  EXPECT_EQ(http_text::portNumber("65535"), 65535);
  for (const char* bad : {"", "65536", "99999999999", "+1", "-1", "1x", " 1"}) EXPECT_FALSE(http_text::portNumber(bad)) << bad;
}

TEST(AsciiCaseTest, FoldsAsciiLettersOnly) {
  // The characters "@[`{" sit directly beside A-Z and a-z, so a range that is off by one changes
  // them. The two UTF-8 bytes must pass through untouched.
  EXPECT_EQ(http_text::asciiLower("Content-TYPE \xC3\x84@[`{"), "content-type \xC3\x84@[`{");
  EXPECT_TRUE(http_text::equalsIgnoringCase("LocalHost", "localhost"));
  EXPECT_FALSE(http_text::equalsIgnoringCase("localhost.", "localhost"));
  EXPECT_FALSE(http_text::equalsIgnoringCase("@", "`"));  // 0x40 and 0x60 differ by the case bit only
  EXPECT_TRUE(http_text::startsWithIgnoringCase("HTTP://x", "http://"));
  // The text is one character shorter than the prefix, so the length has to count as well as the
  // characters.
  EXPECT_FALSE(http_text::startsWithIgnoringCase("http:/", "http://"));
}

}  // namespace
