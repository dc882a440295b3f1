// Reading and writing URL-encoded forms.
#include <gtest/gtest.h>

#include "relay/form.hpp"

namespace {

using relay::Form;

struct ParseCase {
  std::string text;
  Form fields;
  bool malformed;
};

class ParseUrlEncodedTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseUrlEncodedTest, KeepsWellFormedPiecesAndFlagsTheRest) {
  relay::ParsedForm parsed = relay::parseUrlEncoded(GetParam().text);
  EXPECT_EQ(parsed.fields, GetParam().fields);
  EXPECT_EQ(parsed.malformed, GetParam().malformed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseUrlEncodedTest,
    testing::Values(
        ParseCase{"", {}, false},
        ParseCase{"&&", {}, false},
        ParseCase{"a=1", {{"a", {"1"}}}, false},
        ParseCase{"b=2&a=1&a=0", {{"a", {"1", "0"}}, {"b", {"2"}}}, false},
        ParseCase{"a", {{"a", {""}}}, false},
        ParseCase{"a=", {{"a", {""}}}, false},
        ParseCase{"=x", {{"", {"x"}}}, false},
        ParseCase{"a=1=2", {{"a", {"1=2"}}}, false},
        ParseCase{"name=J%c3%b6rg+M", {{"name", {"J\xC3\xB6rg M"}}}, false},
        ParseCase{"x=%7e&y=%7E", {{"x", {"~"}}, {"y", {"~"}}}, false},
        ParseCase{"a+b=c%20d", {{"a b", {"c d"}}}, false},
        ParseCase{"z=%00", {{"z", {std::string(1, '\0')}}}, false},
        ParseCase{"a=1;b=2", {}, true},
        ParseCase{"a=1&b=2;c&d=4", {{"a", {"1"}}, {"d", {"4"}}}, true},
        ParseCase{"a=%zz", {}, true},
        ParseCase{"a=%4", {}, true},
        ParseCase{"a=%", {}, true},
        ParseCase{"%zz=1&b=2", {{"b", {"2"}}}, true},
        ParseCase{"action=login&x=%zz", {{"action", {"login"}}}, true}));

struct EncodeCase {
  Form form;
  std::string expected;
};

class EncodeSortedTest : public testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeSortedTest, SortsNamesAndEscapesEveryByteButTheUnreserved) {
  EXPECT_EQ(relay::encodeSorted(GetParam().form), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EncodeSortedTest,
    testing::Values(EncodeCase{{}, ""},
                    EncodeCase{{{"a", {""}}}, "a="},
                    EncodeCase{{{"b", {"2"}}, {"a", {"1", "0"}}}, "a=1&a=0&b=2"},
                    EncodeCase{{{"name", {"J\xC3\xB6rg M"}}}, "name=J%C3%B6rg+M"},
                    EncodeCase{{{"x", {"~"}}}, "x=~"},
                    EncodeCase{{{"k-_.~", {"AZaz09"}}}, "k-_.~=AZaz09"},
                    EncodeCase{{{"s", {"a&b=c+d%e/f?g#h"}}}, "s=a%26b%3Dc%2Bd%25e%2Ff%3Fg%23h"},
                    EncodeCase{{{"nul", {std::string(1, '\0')}}, {"hi", {"\xFF"}}}, "hi=%FF&nul=%00"},
                    // Bytes above 0x7F sort after ASCII, as unsigned bytes do.
                    EncodeCase{{{"\xC3\xA9", {"1"}}, {"z", {"2"}}, {"A", {"3"}}}, "A=3&z=2&%C3%A9=1"}));

TEST(FormRoundTripTest, ReencodingKeepsTheSameFields) {
  for (std::string text : {"b=2&a=1&a=0", "name=J%c3%b6rg+M", "x=%7e", "q=%20%2B+&q=", "%41=%42"}) {
    Form first = relay::parseUrlEncoded(text).fields;
    Form again = relay::parseUrlEncoded(relay::encodeSorted(first)).fields;
    EXPECT_EQ(first, again) << text;
  }
}

TEST(FirstValueTest, TakesOnlyTheFirst) {
  Form form = relay::parseUrlEncoded("action=&action=login&other=1").fields;
  EXPECT_EQ(relay::firstValue(form, "action"), "");
  EXPECT_EQ(relay::firstValue(form, "other"), "1");
  EXPECT_EQ(relay::firstValue(form, "Action"), std::nullopt);
}

}  // namespace
