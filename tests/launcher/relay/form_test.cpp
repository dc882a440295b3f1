// Reading and writing URL-encoded forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "relay/form.hpp"

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

Fields fieldsOf(const relay::Form& form) {
  Fields fields;
  for (std::size_t i = 0; i < form.size(); ++i) fields.emplace_back(form[i].name, form[i].value);
  return fields;
}

struct ParseCase {
  std::string text;
  Fields fields;  // in name order
  bool malformed;
};

void PrintTo(const ParseCase& c, std::ostream* out) { *out << testing::PrintToString(c.text); }

class ParseUrlEncodedTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseUrlEncodedTest, KeepsWellFormedPiecesAndFlagsTheRest) {
  relay::ParsedForm parsed = relay::parseUrlEncoded(GetParam().text);
  EXPECT_EQ(fieldsOf(parsed.fields), GetParam().fields);
  EXPECT_EQ(parsed.malformed, GetParam().malformed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseUrlEncodedTest,
    testing::Values(
        ParseCase{"", {}, false},
        ParseCase{"&&", {}, false},
        ParseCase{"a=1", {{"a", "1"}}, false},
        ParseCase{"b=2&a=1&a=0", {{"a", "1"}, {"a", "0"}, {"b", "2"}}, false},
        ParseCase{"a", {{"a", ""}}, false},
        ParseCase{"a=", {{"a", ""}}, false},
        ParseCase{"=x", {{"", "x"}}, false},
        ParseCase{"a=1=2", {{"a", "1=2"}}, false},
        ParseCase{"name=J%c3%b6rg+M", {{"name", "J\xC3\xB6rg M"}}, false},
        ParseCase{"x=%7e&y=%7E", {{"x", "~"}, {"y", "~"}}, false},
        ParseCase{"a+b=c%20d", {{"a b", "c d"}}, false},
        ParseCase{"z=%00", {{"z", std::string(1, '\0')}}, false},
        ParseCase{"a=1;b=2", {}, true},
        ParseCase{"a=1&b=2;c&d=4", {{"a", "1"}, {"d", "4"}}, true},
        ParseCase{"a=%zz", {}, true},
        ParseCase{"a=%4", {}, true},
        ParseCase{"a=%", {}, true},
        ParseCase{"%zz=1&b=2", {{"b", "2"}}, true},
        ParseCase{"action=login&x=%zz", {{"action", "login"}}, true}));

// Where names and values share one block and the order is kept apart from them.
INSTANTIATE_TEST_SUITE_P(
    SharedBlock, ParseUrlEncodedTest,
    testing::Values(
        // Empty names and values, side by side.
        ParseCase{"=", {{"", ""}}, false},
        ParseCase{"=&=&a&=b", {{"", ""}, {"", ""}, {"", "b"}, {"a", ""}}, false},
        ParseCase{"&&=&&", {{"", ""}}, false},
        // "+" and escapes in names and values; an escaped "&", "=" or "+" is data.
        ParseCase{"+=+", {{" ", " "}}, false},
        ParseCase{"%2B=+%2b", {{"+", " +"}}, false},
        ParseCase{"a%26b=c%3Dd&e=%25", {{"a&b", "c=d"}, {"e", "%"}}, false},
        ParseCase{"%61=%62&a=c", {{"a", "b"}, {"a", "c"}}, false},
        // Duplicates keep the order they came in, whatever their values.
        ParseCase{"a=3&b=1&a=1&b=0&a=2", {{"a", "3"}, {"a", "1"}, {"a", "2"}, {"b", "1"}, {"b", "0"}}, false},
        ParseCase{"k=v&k=v&k=", {{"k", "v"}, {"k", "v"}, {"k", ""}}, false},
        // Names that agree in their first eight bytes, shorter ones padded.
        ParseCase{"abcdefghij=1&abcdefgh=2&abcdefghi=3&abcdefgh%00=4&abcdefghia=5",
                  {{"abcdefgh", "2"}, {std::string("abcdefgh\0", 9), "4"}, {"abcdefghi", "3"},
                   {"abcdefghia", "5"}, {"abcdefghij", "1"}},
                  false},
        ParseCase{"abcdefghz=1&abcdefghaa=2&abcdefgh=3", {{"abcdefgh", "3"}, {"abcdefghaa", "2"}, {"abcdefghz", "1"}},
                  false},
        ParseCase{"a%00b=1&a%00=2&a=3&a%00%00=4",
                  {{"a", "3"}, {std::string("a\0", 2), "2"}, {std::string("a\0\0", 3), "4"},
                   {std::string("a\0b", 3), "1"}},
                  false},
        // Bytes compare unsigned, within the first eight and beyond them.
        ParseCase{"%C3%A9=1&z=2&A=3", {{"A", "3"}, {"z", "2"}, {"\xC3\xA9", "1"}}, false},
        ParseCase{"123456789%80=1&123456789%7F=2", {{"123456789\x7F", "2"}, {"123456789\x80", "1"}}, false},
        ParseCase{"%FF=1&%00=2", {{std::string(1, '\0'), "2"}, {"\xFF", "1"}}, false},
        // A piece dropped after its name was decoded leaves nothing of it behind.
        ParseCase{"abc=%zz&d=4", {{"d", "4"}}, true},
        ParseCase{"long-name-here=%4&x=1&long-name-here=ok", {{"long-name-here", "ok"}, {"x", "1"}}, true},
        ParseCase{"a=1&b;=2&a=3", {{"a", "1"}, {"a", "3"}}, true},
        // Invalid escapes, in every place.
        ParseCase{"%", {}, true},
        ParseCase{"%=1", {}, true},
        ParseCase{"a%=1", {}, true},
        ParseCase{"a=%g0", {}, true},
        ParseCase{"a=%0g", {}, true},
        ParseCase{"a=%%41", {}, true},
        ParseCase{"a=1%", {}, true},
        ParseCase{"=%2", {}, true}));

// Many fields: names from one generator, some of them repeated, checked against
// a stable sort of what was sent. Large enough that the block comes from the
// system's pages.
TEST(ParseUrlEncodedManyFieldsTest, SortsEveryFieldByNameKeepingValueOrder) {
  Fields sent;
  std::string text;
  for (int i = 0; i < 60000; ++i) {
    // Descending names, a third of them past a shared prefix longer than eight
    // bytes; every seventh field repeats a name sent earlier.
    int n = 60000 - i;
    std::string name = i % 7 == 6 ? sent[i / 2].first : (n % 3 == 0 ? "prefix-longer-than-eight-" : "p") + std::to_string(n);
    std::string value = std::to_string(i) + (i % 5 == 0 ? " " : "");
    sent.emplace_back(name, value);
    if (!text.empty()) text += '&';
    text += name + "=" + std::to_string(i) + (i % 5 == 0 ? "+" : "");
  }
  ASSERT_GT(text.size(), 64u * 1024);
  std::stable_sort(sent.begin(), sent.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  relay::ParsedForm parsed = relay::parseUrlEncoded(text);
  EXPECT_FALSE(parsed.malformed);
  EXPECT_TRUE(fieldsOf(parsed.fields) == sent);
}

// Names that share a prefix of eight bytes or more are sorted by their next
// bytes, level by level, and past a few levels by comparisons; names that
// differ only by trailing zero bytes, or end where others go on, sit among them.
TEST(ParseUrlEncodedManyFieldsTest, SortsNamesSharingLongPrefixes) {
  for (std::string prefix : {std::string("12345678"), std::string("shared-prefix-of-17"), std::string(40, 'p')}) {
    Fields sent;
    std::string text;
    for (int i = 0; i < 3000; ++i) {
      int n = (i * 7919) % 3001;
      std::string name = prefix + std::to_string(n).substr(0, 1 + i % 4);
      std::string encodedName = name;
      if (i % 5 == 0) name += std::string(1 + i % 3, '\0'), encodedName += i % 3 == 0 ? "%00" : i % 3 == 1 ? "%00%00" : "%00%00%00";
      if (i % 11 == 0) name = encodedName = prefix.substr(0, i % prefix.size());
      if (i % 13 == 0 && !sent.empty()) name = encodedName = sent[i / 2].first;  // a zero byte stands as it is
      sent.emplace_back(name, std::to_string(i));
      text += (text.empty() ? "" : "&") + encodedName + "=" + std::to_string(i);
    }
    std::stable_sort(sent.begin(), sent.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    relay::ParsedForm parsed = relay::parseUrlEncoded(text);
    EXPECT_FALSE(parsed.malformed) << prefix;
    EXPECT_TRUE(fieldsOf(parsed.fields) == sent) << prefix;
  }
}

// Empty names and values take no bytes, so fields can share a place in the
// block; their order must still be the order they came, also where names of
// other lengths with the same first bytes put the run out of order.
TEST(ParseUrlEncodedManyFieldsTest, KeepsTheOrderOfEmptyFieldsThatShareAPlace) {
  Fields sent = {{std::string(1, '\0'), ""}, {std::string(3, '\0'), "x"}};
  std::string text = "%00=&%00%00%00=x";
  for (int i = 0; i < 40; ++i) {
    std::string value = i % 3 == 0 ? std::to_string(i) : "";
    sent.emplace_back("", value);
    text += "&=" + value;
  }
  std::stable_sort(sent.begin(), sent.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  EXPECT_EQ(fieldsOf(relay::parseUrlEncoded(text).fields), sent);
}

TEST(FormTest, MovesItsFieldsAndLeavesTheSourceEmpty) {
  relay::Form form = relay::parseUrlEncoded("b=2&a=1").fields;
  relay::Form moved = std::move(form);
  EXPECT_EQ(form.size(), 0u);  // NOLINT(bugprone-use-after-move): the moved-from state is the point
  EXPECT_EQ(fieldsOf(moved), (Fields{{"a", "1"}, {"b", "2"}}));
  relay::Form assigned = relay::parseUrlEncoded("c=3").fields;
  assigned = std::move(moved);
  EXPECT_EQ(fieldsOf(assigned), (Fields{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(moved.size(), 0u);  // NOLINT(bugprone-use-after-move)
}

struct EncodeCase {
  std::string text;  // parsed first, as the gateway does
  std::string expected;
};

class EncodeSortedTest : public testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeSortedTest, SortsNamesAndEscapesEveryByteButTheUnreserved) {
  relay::ParsedForm parsed = relay::parseUrlEncoded(GetParam().text);
  ASSERT_FALSE(parsed.malformed) << GetParam().text;
  EXPECT_EQ(relay::encodeSorted(parsed.fields), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EncodeSortedTest,
    testing::Values(EncodeCase{"", ""},
                    EncodeCase{"a", "a="},
                    EncodeCase{"b=2&a=1&a=0", "a=1&a=0&b=2"},
                    EncodeCase{"name=J%c3%b6rg+M", "name=J%C3%B6rg+M"},
                    EncodeCase{"x=%7e", "x=~"},
                    EncodeCase{"k-_.~=AZaz09", "k-_.~=AZaz09"},
                    EncodeCase{"s=a%26b%3Dc%2Bd%25e/f?g#h", "s=a%26b%3Dc%2Bd%25e%2Ff%3Fg%23h"},
                    EncodeCase{"nul=%00&hi=%FF", "hi=%FF&nul=%00"},
                    EncodeCase{"=&=", "=&="},
                    EncodeCase{"+=+&%20=%2B", "+=+&+=%2B"},
                    // Bytes above 0x7F sort after ASCII, as unsigned bytes do.
                    EncodeCase{"%C3%A9=1&z=2&A=3", "A=3&z=2&%C3%A9=1"}));

TEST(FormRoundTripTest, ReencodingKeepsTheSameFields) {
  for (std::string text : {"b=2&a=1&a=0", "name=J%c3%b6rg+M", "x=%7e", "q=%20%2B+&q=", "%41=%42"}) {
    Fields first = fieldsOf(relay::parseUrlEncoded(text).fields);
    Fields again = fieldsOf(relay::parseUrlEncoded(relay::encodeSorted(relay::parseUrlEncoded(text).fields)).fields);
    EXPECT_EQ(first, again) << text;
  }
}

TEST(FirstValueTest, TakesOnlyTheFirst) {
  relay::Form form = relay::parseUrlEncoded("action=&action=login&other=1").fields;
  EXPECT_EQ(relay::firstValue(form, "action"), "");
  EXPECT_EQ(relay::firstValue(form, "other"), "1");
  EXPECT_EQ(relay::firstValue(form, "Action"), std::nullopt);
}

TEST(FirstValueTest, FindsExactNamesOnly) {
  relay::Form form = relay::parseUrlEncoded("ab=1&abc=2&=e&abcdefghij=3&abcdefghi=4&ab=5").fields;
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"", "e"},         {"a", std::nullopt},  {"ab", "1"},          {"abc", "2"},
      {"abcd", std::nullopt}, {"abcdefghi", "4"}, {"abcdefghij", "3"}, {"abcdefghijk", std::nullopt},
      {"zz", std::nullopt},
  };
  for (const auto& [name, value] : cases) EXPECT_EQ(relay::firstValue(form, name), value) << name;
  EXPECT_EQ(relay::firstValue(relay::Form(), "a"), std::nullopt);
}

}  // namespace
