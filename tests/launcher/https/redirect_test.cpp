// The client's redirect rules.
#include <gtest/gtest.h>

#include "https/redirect.hpp"

namespace {

https::Request postRequest(std::string url = "https://svc.example/user_login.php") {
  return {"POST", std::move(url), {{"Content-Type", "application/x-www-form-urlencoded"}, {"User-Agent", "UA"}}, "a=1"};
}

struct StatusCase {
  unsigned status;
  https::Hop::Kind kind;
  std::string method;  // of the next request
  std::string body;
};

class RedirectStatusTest : public testing::TestWithParam<StatusCase> {};

TEST_P(RedirectStatusTest, MethodAndBodyOfTheNextRequest) {
  https::Hop hop = https::nextHop(postRequest(), GetParam().status, "/next", 1);
  ASSERT_EQ(hop.kind, GetParam().kind) << GetParam().status;
  if (hop.kind != https::Hop::follow) return;
  EXPECT_EQ(hop.next.url, "https://svc.example/next");
  EXPECT_EQ(hop.next.method, GetParam().method);
  EXPECT_EQ(hop.next.body, GetParam().body);
  EXPECT_EQ(https::findHeader(hop.next.headers, "Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(https::findHeader(hop.next.headers, "User-Agent"), "UA");
  EXPECT_EQ(https::findHeader(hop.next.headers, "Referer"), "https://svc.example/user_login.php");
}

INSTANTIATE_TEST_SUITE_P(Cases, RedirectStatusTest,
                         testing::Values(StatusCase{301, https::Hop::follow, "GET", ""},
                                         StatusCase{302, https::Hop::follow, "GET", ""},
                                         StatusCase{303, https::Hop::follow, "GET", ""},
                                         StatusCase{307, https::Hop::follow, "POST", "a=1"},
                                         StatusCase{308, https::Hop::follow, "POST", "a=1"},
                                         StatusCase{200, https::Hop::finalReply, "", ""},
                                         StatusCase{300, https::Hop::finalReply, "", ""},
                                         StatusCase{304, https::Hop::finalReply, "", ""},
                                         StatusCase{401, https::Hop::finalReply, "", ""}));

TEST(RedirectTest, GetAndHeadStayWhatTheyAre) {
  for (std::string method : {"GET", "HEAD"}) {
    https::Request request{method, "https://svc.example/", {{"Range", "bytes=0-0"}}, ""};
    https::Hop hop = https::nextHop(request, 302, "https://other.example/x", 1);
    ASSERT_EQ(hop.kind, https::Hop::follow);
    EXPECT_EQ(hop.next.method, method);
    EXPECT_EQ(https::findHeader(hop.next.headers, "Range"), "bytes=0-0");
  }
}

TEST(RedirectTest, RedirectWithoutLocationIsTheFinalReply) {
  EXPECT_EQ(https::nextHop(postRequest(), 302, std::nullopt, 1).kind, https::Hop::finalReply);
  EXPECT_EQ(https::nextHop(postRequest(), 307, "", 1).kind, https::Hop::finalReply);
}

TEST(RedirectTest, TenthRequestAnsweredByARedirectFails) {
  for (int number = 1; number <= 9; ++number) EXPECT_EQ(https::nextHop(postRequest(), 302, "/x", number).kind, https::Hop::follow);
  EXPECT_EQ(https::nextHop(postRequest(), 302, "/x", 10).kind, https::Hop::failure);
  EXPECT_EQ(https::nextHop(postRequest(), 200, "/x", 10).kind, https::Hop::finalReply);
}

TEST(RedirectTest, UnusableLocationFails) {
  EXPECT_EQ(https::nextHop(postRequest(), 302, "ftp://x/", 1).kind, https::Hop::failure);
  EXPECT_EQ(https::nextHop(postRequest(), 302, "https://user@x/", 1).kind, https::Hop::failure);
}

TEST(RedirectTest, RefererIsLeftOutFromHttpsToHttp) {
  https::Request request = postRequest();
  https::setHeader(request.headers, "Referer", "https://earlier.example/");
  https::Hop down = https::nextHop(request, 307, "http://plain.example/x", 2);
  ASSERT_EQ(down.kind, https::Hop::follow);
  EXPECT_EQ(https::findHeader(down.next.headers, "Referer"), std::nullopt);
  https::Hop up = https::nextHop(https::Request{"GET", "http://plain.example/x?q=1", {}, ""}, 302, "https://s.example/", 3);
  EXPECT_EQ(https::findHeader(up.next.headers, "Referer"), "http://plain.example/x?q=1");
}

}  // namespace
