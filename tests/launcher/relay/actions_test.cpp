// The action rule of the authentication gateway.
#include <gtest/gtest.h>

#include "relay/actions.hpp"
#include "relay/failures.hpp"

namespace {

// An empty path means that the query selects no row, which differs from selecting a row whose path
// is an empty string.
struct Case {
  std::string query;
  std::optional<std::string> path;
};

class ActionFromQueryTest : public testing::TestWithParam<Case> {};

TEST_P(ActionFromQueryTest, PicksTheRowByTheFirstActionValue) {
  // The path comes back as an optional view, so it is copied into an optional string to match the
  // type of the expected value. With no action, both sides are empty optionals and compare equal.
  std::optional<std::string_view> path = relay::actionPath(relay::actionFromQuery(GetParam().query));
  EXPECT_EQ(path ? std::optional<std::string>(*path) : std::nullopt, GetParam().path) << GetParam().query;
}

// The value is decoded before its case is folded: "log%49n" becomes "logIn" and then "login". The
// name is matched exactly, so "Action" and "actions" find nothing. The first "action" decides even
// when its value is empty, which is why "action=&action=login" gives no path. A trailing "%20"
// stays part of the value and spoils the match.
INSTANTIATE_TEST_SUITE_P(
    Cases, ActionFromQueryTest,
    testing::Values(Case{"", std::nullopt},
                    Case{"action=login", "/user_login.php"},
                    Case{"action=status", "/update_status.php"},
                    Case{"action=LOGIN", "/user_login.php"},
                    Case{"action=Status", "/update_status.php"},
                    Case{"action=LoGiN&x=1", "/user_login.php"},
                    Case{"x=%zz&action=login", "/user_login.php"},  // malformed pieces are skipped here
                    Case{"action=log%49n", "/user_login.php"},
                    Case{"action=LOG%C4%B0N", "/user_login.php"},  // U+0130 lower-cases to "i"
                    Case{"action=", std::nullopt},
                    Case{"action", std::nullopt},
                    Case{"action=logout", std::nullopt},
                    Case{"action=&action=login", std::nullopt},
                    Case{"Action=login", std::nullopt},
                    Case{"action=login%20", std::nullopt},
                    Case{"action=login;x=1", std::nullopt},
                    Case{"actions=login", std::nullopt}));

// The inputs are raw UTF-8 bytes. C4 B0 is U+0130 and E2 84 AA is U+212A, the Kelvin sign; each
// shrinks to a single ASCII byte, so the result can be shorter than the input. C3 96 is U+00D6,
// which has a lower-case form but must come back unchanged.
TEST(LowerForLookupTest, FoldsAsciiAndTheTwoLettersThatBecomeAscii) {
  EXPECT_EQ(relay::lowerForLookup("ABCxyz"), "abcxyz");
  EXPECT_EQ(relay::lowerForLookup("\xC4\xB0"), "i");
  EXPECT_EQ(relay::lowerForLookup("\xE2\x84\xAA"), "k");
  EXPECT_EQ(relay::lowerForLookup("\xC3\x96"), "\xC3\x96");  // other letters stay as they are
}

TEST(FailuresTest, StatusesAndCodeTexts) {
  struct Row {
    relay::Failure failure;
    unsigned status;
    std::string_view code;
  };
  // The two offline failures share one code text and differ only in status, 502 against 503, so
  // the text alone cannot tell them apart.
  for (const Row& row : {Row{relay::kUnsupportedMethod, 405, "unsupported_method"},
                         Row{relay::kUnsupportedAction, 400, "unsupported_action"},
                         Row{relay::kBadRequest, 400, "bad_request"},
                         Row{relay::kProxyError, 502, "proxy_error"},
                         Row{relay::kGatewayOffline, 502, "internet_required"},
                         Row{relay::kProbeOffline, 503, "internet_required"}}) {
    EXPECT_EQ(row.failure.status, row.status) << row.code;
    EXPECT_EQ(row.failure.message, row.code);
  }
}

}  // namespace
