// The requests the relay sends to the account service.
#include <gtest/gtest.h>

#include "http_text/url.hpp"
#include "relay/account_service.hpp"
#include "relay/reply_relay.hpp"

namespace {

TEST(AccountServiceTest, OriginIsHttpsAndAHostOnly) {
  std::optional<http_text::Url> url = http_text::parseUrl(relay::accountOrigin());
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_FALSE(url->portGiven);
  // Formatting the parsed address may add nothing but the final slash. An origin that already had
  // a path, a query or its own trailing slash would fail here, and would also spoil the addresses
  // made by appending a path to it.
  EXPECT_EQ(http_text::formatUrl(*url), std::string(relay::accountOrigin()) + "/");
}

TEST(AccountServiceTest, ProbeAsksForTheFirstByteOfTheRoot) {
  https::Request probe = relay::probeRequest("https://svc.example");
  EXPECT_EQ(probe.method, "GET");
  EXPECT_EQ(probe.url, "https://svc.example/");
  EXPECT_EQ(probe.body, "");
  // Both ends of a byte range are inclusive, so 0-0 asks for one byte, not none.
  EXPECT_EQ(probe.headers, (https::Headers{{"Range", "bytes=0-0"}}));
}

TEST(AccountServiceTest, UpstreamPostCarriesTheTwoHeadersInOrder) {
  std::optional<https::Request> request = relay::upstreamRequest("https://svc.example", "/user_login.php", "a=1");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->method, "POST");
  EXPECT_EQ(request->url, "https://svc.example/user_login.php");
  EXPECT_EQ(request->body, "a=1");
  EXPECT_EQ(request->headers, (https::Headers{{"Content-Type", "application/x-www-form-urlencoded"},
                                              {"User-Agent", "Orchardlexica-Desktop/3.0"}}));
}

TEST(AccountServiceTest, AddressThatDoesNotParseGivesNoRequest) {
  for (std::string origin : {"", "https://", "https://bad host", "http//x", "ftp://svc.example", "https://a@b"}) {
    EXPECT_FALSE(relay::upstreamRequest(origin, "/user_login.php", "")) << origin;
  }
}

// Statuses from 100 to 199 are interim answers with a final one still to follow, so 103 is refused
// like 100.
TEST(RelayableStatusTest, OnlyFinalStatusesTheServerCanSend) {
  for (unsigned status : {200u, 201u, 204u, 302u, 401u, 404u, 500u, 599u}) EXPECT_TRUE(relay::isRelayableStatus(status)) << status;
  for (unsigned status : {0u, 99u, 100u, 101u, 103u, 199u, 600u, 999u}) EXPECT_FALSE(relay::isRelayableStatus(status)) << status;
}

}  // namespace
