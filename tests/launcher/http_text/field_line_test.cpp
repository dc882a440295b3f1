// Reading a reply's header field lines.
#include <gtest/gtest.h>

#include "http_text/field_line.hpp"

namespace {

// A refused line has `field` false; its `name` and `value` then stay empty and are not compared.
struct Case {
  std::string_view line;
  bool field;
  std::string_view name;
  std::string_view value;
};

class FieldLineTest : public testing::TestWithParam<Case> {};

TEST_P(FieldLineTest, SplitsNameAndValue) {
  const Case& c = GetParam();
  std::optional<http_text::FieldLine> field = http_text::splitFieldLine(c.line);
  // A mismatch ends the test here, so past this point the parser and the case agree on whether the
  // line is a field.
  ASSERT_EQ(field.has_value(), c.field) << c.line;
  if (field) {
    EXPECT_EQ(field->name, c.name);
    EXPECT_EQ(field->value, c.value);
  }
}

// The first colon splits, so "Location: /a:b?c=d:e" keeps the later colons in its value. Blanks go
// from both ends of the value but stay inside it, as in "a  b". A blank before the colon refuses
// the line, which also covers "HTTP/1.1 200 OK: no".
INSTANTIATE_TEST_SUITE_P(
    Cases, FieldLineTest,
    testing::Values(Case{"Content-Type: text/plain\r\n", true, "Content-Type", "text/plain"},
                    Case{"Content-Type:text/plain", true, "Content-Type", "text/plain"},
                    Case{"X-A: \t spaced \t\r\n", true, "X-A", "spaced"},
                    Case{"X-Empty:\r\n", true, "X-Empty", ""},
                    Case{"X-Empty:   \n", true, "X-Empty", ""},
                    Case{"Location: /a:b?c=d:e\r\n", true, "Location", "/a:b?c=d:e"},
                    Case{"X-Bytes: caf\xc3\xa9 \xe9\x80\xff\r\n", true, "X-Bytes", "caf\xc3\xa9 \xe9\x80\xff"},
                    Case{"X-Inner:  a  b  \r\n", true, "X-Inner", "a  b"},
                    Case{"HTTP/1.1 200 OK\r\n", false, "", ""},
                    Case{"HTTP/1.1 200 OK: no\r\n", false, "", ""},
                    Case{"\r\n", false, "", ""},
                    Case{"", false, "", ""},
                    Case{": value\r\n", false, "", ""},
                    Case{"Name : value\r\n", false, "", ""},
                    Case{" Name: value\r\n", false, "", ""},
                    Case{"no colon here\r\n", false, "", ""}));

}  // namespace
