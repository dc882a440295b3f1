/*
 * Checks how arguments are encoded so that the Windows C runtime's splitting gives the same
 * arguments back. The parameterised cases encode one argument at a time, and the build test joins
 * encoded arguments into a whole line.
 */
#include "command_line.hpp"

#include <gtest/gtest.h>

namespace {

struct QuoteCase {
  const char* argument;
  const char* encoded;
};

class QuoteArgumentTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteArgumentTest, FollowsTheRuntimeSplittingRules) {
  EXPECT_EQ(command_line::quoteArgument(GetParam().argument), GetParam().encoded);
}

// Only an empty argument or one with white space is wrapped in quotes, so a"b is escaped but stays
// bare. Backslashes double only before a quote: two before a quote become five, four for the pair
// and one for the quote itself. The last backslash of "C:\my dir\" doubles because the closing
// quote follows it.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuoteArgumentTest,
    ::testing::Values(QuoteCase{"", "\"\""},
                      QuoteCase{"plain", "plain"},
                      QuoteCase{"two words", "\"two words\""},
                      QuoteCase{"tab\there", "\"tab\there\""},
                      QuoteCase{"say \"hi\"", "\"say \\\"hi\\\"\""},
                      QuoteCase{"a\"b", "a\\\"b"},
                      QuoteCase{"back\\\\\"quote", "back\\\\\\\\\\\"quote"},
                      QuoteCase{"C:\\dir\\", "C:\\dir\\"},
                      QuoteCase{"C:\\my dir\\", "\"C:\\my dir\\\\\""},
                      QuoteCase{"url.dll,FileProtocolHandler", "url.dll,FileProtocolHandler"},
                      QuoteCase{"--user-data-dir=C:\\Users\\A B\\State\\EdgeProfile",
                                "\"--user-data-dir=C:\\Users\\A B\\State\\EdgeProfile\""}));

TEST(BuildTest, JoinsEncodedArgumentsWithSingleSpaces) {
  // The empty last argument must appear as a pair of quotes, or the started program would get one
  // argument fewer.
  EXPECT_EQ(command_line::build({"C:\\Program Files\\Edge\\msedge.exe", "--app=http://127.0.0.1:18820/", ""}),
            "\"C:\\Program Files\\Edge\\msedge.exe\" --app=http://127.0.0.1:18820/ \"\"");
  EXPECT_EQ(command_line::build({"rundll32.exe", "url.dll,FileProtocolHandler", "http://127.0.0.1:18820/"}),
            "rundll32.exe url.dll,FileProtocolHandler http://127.0.0.1:18820/");
}

}  // namespace
