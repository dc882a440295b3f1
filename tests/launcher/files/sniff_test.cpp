#include <gtest/gtest.h>

#include "files/sniff.hpp"
#include "sniff_cases.hpp"

namespace {

TEST(SniffTest, EveryRuleInItsOrder) {
  for (const files_test::SniffCase& c : files_test::sniffCases())
    EXPECT_EQ(files::sniffContentType(c.data), c.type) << c.name;
}

TEST(SniffTest, MarkupRulesComeBeforeSignatures) {
  // Both an HTML tag and text; and a PDF header that only text would otherwise claim.
  EXPECT_EQ(files::sniffContentType("<!-- %PDF- -->"), "text/html; charset=utf-8");
  EXPECT_EQ(files::sniffContentType("%PDF-<html>"), "application/pdf");
}

}  // namespace
