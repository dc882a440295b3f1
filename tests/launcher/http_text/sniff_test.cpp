#include <gtest/gtest.h>

#include "http_text/sniff.hpp"
#include "sniff_cases.hpp"

namespace {

TEST(SniffTest, EveryRuleInItsOrder) {
  for (const files_test::SniffCase& c : files_test::sniffCases())
    EXPECT_EQ(http_text::sniffContentType(c.data), c.type) << c.name;
}

TEST(SniffTest, MarkupRulesComeBeforeSignatures) {
  // Both an HTML tag and text; and a PDF header that only text would otherwise claim.
  EXPECT_EQ(http_text::sniffContentType("<!-- %PDF- -->"), "text/html; charset=utf-8");
  EXPECT_EQ(http_text::sniffContentType("%PDF-<html>"), "application/pdf");
}

}  // namespace
