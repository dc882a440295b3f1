// The one media-type parser, used for request "Content-Type" values and for the
// registry's content types.
#include <gtest/gtest.h>

#include "http_text/media_type.hpp"

namespace {

struct Case {
  std::string text;
  // Empty when the text must be refused.
  std::optional<std::string> parsed;  // type/subtype, then ";name=value" per parameter
};

// Flattens the parsed parts into one string for comparison. Values are added as they are held, so
// a quoted value shows its quotes and backslashes.
std::string describe(const http_text::MediaType& media) {
  std::string out = media.type + "/" + media.subtype;
  for (const auto& [name, value] : media.parameters) out += ";" + name + "=" + value;
  return out;
}

class ParseMediaTypeTest : public testing::TestWithParam<Case> {};

TEST_P(ParseMediaTypeTest, FollowsTheGrammar) {
  std::optional<http_text::MediaType> media = http_text::parseMediaType(GetParam().text);
  // The explicit optional type is needed because a string and nullopt have no common type for the
  // conditional.
  EXPECT_EQ(media ? std::optional<std::string>(describe(*media)) : std::nullopt, GetParam().parsed)
      << GetParam().text;
}

// Type, subtype and parameter names are lowered while values keep their case, so "Charset=UTF-8"
// becomes "charset=UTF-8". Names are compared after lowering, which makes "x=1; X=2" a refused
// duplicate. Empty parameters between semicolons are skipped, but a name without a value is an
// error. A semicolon inside quotes belongs to the value, and a quote left open refuses the whole
// text.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseMediaTypeTest,
    testing::Values(Case{"text/css", "text/css"}, Case{" Text/CSS\t", "text/css"},
                    Case{"text/plain; Charset=UTF-8", "text/plain;charset=UTF-8"},
                    Case{"text/plain;charset=\"a\\\"b; c\"", "text/plain;charset=\"a\\\"b; c\""},
                    Case{"a/b;", "a/b"}, Case{"a/b;;x=1; ;", "a/b;x=1"}, Case{"a/b ; x=1 ; y=2", "a/b;x=1;y=2"},
                    // Blanks around "=" are taken, as a page's own script may write
                    // them by hand; the parameter is the same without them.
                    Case{"a/b; x =1", "a/b;x=1"}, Case{"a/b; x= 1", "a/b;x=1"}, Case{"a/b; x = 1", "a/b;x=1"},
                    Case{"a/b;x\t=\t\"q r\" ; y  =  2 ", "a/b;x=\"q r\";y=2"},
                    Case{"a/b; x = 1; X = 2", std::nullopt}, Case{"a/b; x =", std::nullopt},
                    Case{"a/b; x = ;", std::nullopt}, Case{"a/b; = 1", std::nullopt},
                    Case{"a/b; x y = 1", std::nullopt},
                    Case{"a/b; x = 1 2", std::nullopt}, Case{"a/b; x\r= 1", std::nullopt},
                    Case{"a/b; x=1; X=2", std::nullopt}, Case{"a/b; x", std::nullopt}, Case{"a/b; x=", std::nullopt},
                    Case{"a/b; =1", std::nullopt}, Case{"a/b; x=\"1", std::nullopt},
                    Case{"a/b; x=\"1\n\"", std::nullopt}, Case{"a/b; x=\"1\\", std::nullopt},
                    Case{"a/b x", std::nullopt}, Case{"a/", std::nullopt}, Case{"/b", std::nullopt},
                    Case{"a", std::nullopt}, Case{"", std::nullopt}, Case{"a/b@", std::nullopt}));

// Runs once, without a table. The name is written in capitals in the text and found in lower case,
// because parsing has already folded it.
TEST(ParseMediaTypeTest, HasParameterLooksAtLowerCaseNames) {
  std::optional<http_text::MediaType> media = http_text::parseMediaType("text/plain; CHARSET=x");
  // Stops here on a refusal, since the lines below dereference the result.
  ASSERT_TRUE(media);
  EXPECT_TRUE(http_text::hasParameter(*media, "charset"));
  EXPECT_FALSE(http_text::hasParameter(*media, "boundary"));
}

}  // namespace
