/*
 * Checks how a request's target and host are turned into a decision: a row of the route table, a
 * redirect to a normalised target, a bad request, or a refusal of a foreign host. The decisions
 * are made on the real table but without a socket, and the handlers are not run. One table of
 * cases varies the target under a permitted host, another varies the host under a fixed target,
 * and the plain tests cover the decoded path, the raw query and the order of the rows.
 */
#include "server/routes.hpp"

#include <gtest/gtest.h>

#include "route_table.hpp"

namespace {

using server::RouteDecision;

// Builds a new vector at each call. A decision's routeIndex counts into the vector that was passed
// in, so a test keeps that one to look the row up.
std::vector<server::Route> table() { return route_table::rows("/srv/web", health::Key{}); }

// The meaning of the expected text depends on the kind, and for a bad request it is not looked at.
struct RouteCase {
  const char* target;
  RouteDecision::Kind kind;
  const char* expected;  // route path for a route, Location for a redirect
};

class DecideRouteTest : public ::testing::TestWithParam<RouteCase> {};

TEST_P(DecideRouteTest, MatchesOrRedirects) {
  const RouteCase& c = GetParam();
  auto routes = table();
  RouteDecision d = server::decideRoute(routes, c.target, "127.0.0.1:18820", true);
  // Stops the case here on a wrong kind, since routeIndex and location are compared only for the
  // kind they belong to.
  ASSERT_EQ(d.kind, c.kind) << c.target;
  if (c.kind == RouteDecision::route) {
    EXPECT_EQ(routes[d.routeIndex].path, c.expected) << c.target;
  }
  if (c.kind == RouteDecision::redirect) {
    EXPECT_EQ(d.location, c.expected) << c.target;
  }
}

// Rows other than "/" match the whole decoded path, with case: "%2E" counts as a dot, while a
// trailing slash or capitals fall through to "/". Doubled slashes and dot segments are redirected
// instead, so "/./data//x/" becomes "/data/x/" with its last slash kept. The query goes along
// untouched, but a raw space in the path is written as "%20".
INSTANTIATE_TEST_SUITE_P(
    Targets, DecideRouteTest,
    ::testing::Values(
        RouteCase{"/__copperfinch_health", RouteDecision::route, "/__copperfinch_health"},
        RouteCase{"/__copperfinch_health?x=1", RouteDecision::route, "/__copperfinch_health"},
        RouteCase{"/__copperfinch_health/", RouteDecision::route, "/"},
        RouteCase{"/__internet_check", RouteDecision::route, "/__internet_check"},
        RouteCase{"/auth-gateway.php?action=login", RouteDecision::route, "/auth-gateway.php"},
        RouteCase{"/wordmap.php", RouteDecision::route, "/wordmap.php"},
        RouteCase{"/index.php", RouteDecision::route, "/index.php"},
        RouteCase{"/index%2Ephp", RouteDecision::route, "/index.php"},
        RouteCase{"/index.php/", RouteDecision::route, "/"},
        RouteCase{"/index.php/x", RouteDecision::route, "/"},
        RouteCase{"/INDEX.PHP", RouteDecision::route, "/"},
        RouteCase{"/", RouteDecision::route, "/"},
        RouteCase{"/data/", RouteDecision::route, "/"},
        RouteCase{"//index.php?a=1&b", RouteDecision::redirect, "/index.php?a=1&b"},
        RouteCase{"/a/../index.php?q=%20", RouteDecision::redirect, "/index.php?q=%20"},
        RouteCase{"/./data//x/", RouteDecision::redirect, "/data/x/"},
        RouteCase{"/a/..", RouteDecision::redirect, "/"},
        RouteCase{"/a%20b/../c d", RouteDecision::redirect, "/c%20d"},
        RouteCase{"http://127.0.0.1:18820/index.php", RouteDecision::route, "/index.php"},
        RouteCase{"/bad%zz", RouteDecision::badRequest, ""},
        RouteCase{"/bad%2", RouteDecision::badRequest, ""},
        RouteCase{"*", RouteDecision::badRequest, ""},
        RouteCase{"index.php", RouteDecision::badRequest, ""}));

// The same escape is treated in two ways: "%20" in the path becomes a space, while "%41" in the
// query stays as it was sent.
TEST(DecideRouteTest, QueryIsKeptRawAndPathDecoded) {
  auto routes = table();
  RouteDecision d = server::decideRoute(routes, "/a%20b/c?x=%41&y", "", false);
  ASSERT_EQ(d.kind, RouteDecision::route);
  EXPECT_EQ(d.path, "/a b/c");
  EXPECT_EQ(d.rawQuery, "x=%41&y");
}

// The whole list is compared, so a row that is added, dropped or moved has to be changed here as
// well.
TEST(RouteTableTest, SixRowsInOrder) {
  std::vector<std::string> paths;
  for (const auto& route : table()) paths.emplace_back(route.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/__copperfinch_health", "/__internet_check", "/auth-gateway.php",
                                             "/wordmap.php", "/index.php", "/"}));
}

struct HostCase {
  const char* host;
  bool allowed;
};

class HostAllowListTest : public ::testing::TestWithParam<HostCase> {};

TEST_P(HostAllowListTest, OnlyThisServersOwnNames) {
  auto routes = table();
  RouteDecision d = server::decideRoute(routes, "/__copperfinch_health", GetParam().host, true);
  // Comparing two truth values makes each row count both ways: a permitted host must not be
  // refused, and a foreign one must be.
  EXPECT_EQ(d.kind == RouteDecision::misdirected, !GetParam().allowed) << GetParam().host;
}

// The name is compared whole and without case, so a permitted name followed by more text is
// refused, as is one with a final dot. A port may follow but must be a number, and the IPv6
// address needs both its brackets. An empty host passes here.
INSTANTIATE_TEST_SUITE_P(
    Hosts, HostAllowListTest,
    ::testing::Values(HostCase{"127.0.0.1", true}, HostCase{"127.0.0.1:18820", true},
                      HostCase{"localhost", true}, HostCase{"LOCALHOST:18820", true},
                      HostCase{"LocalHost", true}, HostCase{"[::1]", true}, HostCase{"[::1]:18820", true},
                      HostCase{"", true}, HostCase{"evil.example", false},
                      HostCase{"127.0.0.1.evil.example", false}, HostCase{"evil.example:18820", false},
                      HostCase{"localhost.", false}, HostCase{"127.0.0.1:x", false},
                      HostCase{"127.0.0.2", false}, HostCase{"[::1", false}, HostCase{"::1", false},
                      HostCase{"localhost:1:2", false}, HostCase{"[::1]x", false}));

// The Host value is a permitted one in both calls, so the first refusal can only come from the
// authority inside the target.
TEST(HostAllowListTest, AbsoluteTargetAuthorityDecides) {
  auto routes = table();
  EXPECT_EQ(server::decideRoute(routes, "http://evil.example/", "127.0.0.1", true).kind,
            RouteDecision::misdirected);
  EXPECT_EQ(server::decideRoute(routes, "/", "127.0.0.1", true).kind, RouteDecision::route);
}

}  // namespace
