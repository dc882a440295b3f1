#include "port_file.hpp"

#include <gtest/gtest.h>

#include "white_space.hpp"

namespace {

struct ParseCase {
  const char* content;
  std::int64_t port;
};

class PortFileParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(PortFileParseTest, ReadsTheNumber) { EXPECT_EQ(port_file::parse(GetParam().content), GetParam().port); }

INSTANTIATE_TEST_SUITE_P(Contents, PortFileParseTest,
                         ::testing::Values(ParseCase{"18820", 18820}, ParseCase{"  18821\r\n", 18821},
                                           ParseCase{"+18821", 18821}, ParseCase{"018821", 18821},
                                           ParseCase{"0", 0}, ParseCase{"-18821", -18821},
                                           ParseCase{"", 0}, ParseCase{"   ", 0}, ParseCase{"abc", 0},
                                           ParseCase{"188a20", 0}, ParseCase{"18 820", 0},
                                           ParseCase{"+", 0}, ParseCase{"+-1", 0},
                                           ParseCase{"70000", 70000},
                                           ParseCase{"99999999999999999999", 0},
                                           ParseCase{"9223372036854775807", INT64_MAX},
                                           ParseCase{"9223372036854775808", 0},
                                           ParseCase{"-9223372036854775808", INT64_MIN},
                                           ParseCase{"-9223372036854775809", 0},
                                           ParseCase{"\xC2\xA0" "18822\xE3\x80\x80", 18822}));

TEST(PortFileTest, NamesPortComparesTrimmedText) {
  EXPECT_TRUE(port_file::namesPort("18825", 18825));
  EXPECT_TRUE(port_file::namesPort(" 18825\n", 18825));
  EXPECT_FALSE(port_file::namesPort("018825", 18825));
  EXPECT_FALSE(port_file::namesPort("18826", 18825));
}

struct TrimCase {
  const char* input;
  const char* trimmed;
};

class TrimTest : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimTest, DropsUnicodeWhiteSpaceOnly) { EXPECT_EQ(trimWhiteSpace(GetParam().input), GetParam().trimmed); }

INSTANTIATE_TEST_SUITE_P(
    Cases, TrimTest,
    ::testing::Values(TrimCase{" \t\n\v\f\rx\r\n", "x"},
                      TrimCase{"\xC2\x85x\xC2\xA0", "x"},                 // U+0085, U+00A0
                      TrimCase{"\xE2\x80\x80x\xE2\x80\xA8\xE3\x80\x80", "x"},  // U+2000, U+2028, U+3000
                      TrimCase{"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},         // U+200B is no white space
                      TrimCase{"\xA0x\xA0", "\xA0x\xA0"},                 // a stray byte is not U+00A0
                      TrimCase{"a b", "a b"}, TrimCase{"", ""}));

}  // namespace
