/*
 * Runs conditional request headers through files::judgeConditions and checks both parts of its
 * verdict: whether the request proceeds, is not modified or fails, and whether its Range header
 * still counts. The cases form one table, and each row becomes a test with its own headers and
 * file time. A separate test covers files::directoryNotModified, the narrower rule for
 * directories.
 */
#include "files/preconditions.hpp"

#include <gtest/gtest.h>

namespace {

using files::ConditionalHeaders;
using files::Precondition;

constexpr std::int64_t kModified = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
// HTTP dates count whole seconds, so kSame and kSecondEarlier lie on the two sides of the closest
// comparison a date header can make with kModified.
constexpr const char* kSame = "Sun, 06 Nov 1994 08:49:37 GMT";
constexpr const char* kSecondEarlier = "Sun, 06 Nov 1994 08:49:36 GMT";
constexpr const char* kLater = "Mon, 07 Nov 1994 00:00:00 GMT";

struct Case {
  const char* name;
  ConditionalHeaders headers;
  // Empty when the modification time is unknown; the table then expects If-Modified-Since to be
  // ignored and a dated If-Range to drop the range.
  std::optional<std::int64_t> modified;
  Precondition outcome;
  bool rangeApplies;
};

// Takes the headers by value so that a row can wrap its designated initializer in a call; other
// rows keep the default getOrHead. The flag matters: If-None-Match "*" gives notModified without
// post() and failed with it.
ConditionalHeaders post(ConditionalHeaders h) {
  h.getOrHead = false;
  return h;
}

class JudgeConditionsTest : public ::testing::TestWithParam<Case> {};

TEST_P(JudgeConditionsTest, Verdict) {
  const Case& c = GetParam();
  files::ConditionVerdict verdict = files::judgeConditions(c.headers, c.modified);
  EXPECT_EQ(verdict.outcome, c.outcome) << c.name;
  EXPECT_EQ(verdict.rangeApplies, c.rangeApplies) << c.name;
}

// No tag in these rows matches the file: If-Match with "abc" fails, and If-None-Match with "x"
// proceeds, yet still keeps the equal If-Modified-Since date from deciding. A "*" counts after
// well-formed tags, but not after a malformed one. If-Range needs the exact date, so
// kSecondEarlier drops the range.
INSTANTIATE_TEST_SUITE_P(
    Cases, JudgeConditionsTest,
    ::testing::Values(
        Case{"no headers", {}, kModified, Precondition::proceed, false},
        Case{"IMS equal", {.ifModifiedSince = kSame}, kModified, Precondition::notModified, false},
        Case{"IMS later", {.ifModifiedSince = kLater}, kModified, Precondition::notModified, false},
        Case{"IMS one second earlier", {.ifModifiedSince = kSecondEarlier}, kModified, Precondition::proceed, false},
        Case{"IMS unparseable", {.ifModifiedSince = "yesterday"}, kModified, Precondition::proceed, false},
        Case{"IMS without mtime", {.ifModifiedSince = kLater}, std::nullopt, Precondition::proceed, false},
        Case{"IMS on POST", post({.ifModifiedSince = kSame}), kModified, Precondition::proceed, false},
        Case{"INM tag beats IMS", {.ifNoneMatch = "\"x\"", .ifModifiedSince = kSame}, kModified,
             Precondition::proceed, false},
        Case{"INM star GET", {.ifNoneMatch = "*"}, kModified, Precondition::notModified, false},
        Case{"INM star in list", {.ifNoneMatch = "\"a\", W/\"b\" ,*"}, kModified, Precondition::notModified, false},
        Case{"INM star after junk", {.ifNoneMatch = "junk, *"}, kModified, Precondition::proceed, false},
        Case{"INM star POST", post({.ifNoneMatch = "*"}), kModified, Precondition::failed, false},
        Case{"IM tag", {.ifMatch = "\"abc\""}, kModified, Precondition::failed, false},
        Case{"IM star", {.ifMatch = "*"}, kModified, Precondition::proceed, false},
        Case{"IM star after tag", {.ifMatch = "\"abc\", *"}, kModified, Precondition::proceed, false},
        Case{"IM star after malformed", {.ifMatch = "abc, *"}, kModified, Precondition::failed, false},
        Case{"IM star wins over IUS", {.ifMatch = "*", .ifUnmodifiedSince = kSecondEarlier}, kModified,
             Precondition::proceed, false},
        Case{"IUS earlier", {.ifUnmodifiedSince = kSecondEarlier}, kModified, Precondition::failed, false},
        Case{"IUS equal", {.ifUnmodifiedSince = kSame}, kModified, Precondition::proceed, false},
        Case{"IUS unparseable", {.ifUnmodifiedSince = "x"}, kModified, Precondition::proceed, false},
        Case{"IUS on POST", post({.ifUnmodifiedSince = kSecondEarlier}), kModified, Precondition::failed, false},
        Case{"Range alone", {.hasRange = true}, kModified, Precondition::proceed, true},
        Case{"If-Range tag", {.ifRange = "\"abc\"", .hasRange = true}, kModified, Precondition::proceed, false},
        Case{"If-Range weak tag", {.ifRange = "W/\"abc\"", .hasRange = true}, kModified, Precondition::proceed,
             false},
        Case{"If-Range exact date", {.ifRange = kSame, .hasRange = true}, kModified, Precondition::proceed, true},
        Case{"If-Range other date", {.ifRange = kSecondEarlier, .hasRange = true}, kModified,
             Precondition::proceed, false},
        Case{"If-Range junk", {.ifRange = "junk", .hasRange = true}, kModified, Precondition::proceed, false},
        Case{"If-Range without mtime", {.ifRange = kSame, .hasRange = true}, std::nullopt,
             Precondition::proceed, false},
        Case{"If-Range ignored for POST", post({.ifRange = "\"abc\"", .hasRange = true}), kModified,
             Precondition::proceed, true},
        Case{"If-Range without Range", {.ifRange = kSame}, kModified, Precondition::proceed, false}),
    [](const auto& info) {
      // GoogleTest takes only letters, digits and underscores in a parameter name and wants each
      // name to be unique, so "If-Range tag" becomes If_Range_tag. Two rows whose names differ
      // only in punctuation would clash.
      std::string name = info.param.name;
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

TEST(DirectoryConditionTest, OnlyIfModifiedSinceForGetAndHead) {
  EXPECT_TRUE(files::directoryNotModified({.ifModifiedSince = kSame}, kModified));
  EXPECT_TRUE(files::directoryNotModified({.ifModifiedSince = kLater}, kModified));
  EXPECT_FALSE(files::directoryNotModified({.ifModifiedSince = kSecondEarlier}, kModified));
  // The same header makes a file notModified in the table above, but has no effect on a directory.
  EXPECT_FALSE(files::directoryNotModified({.ifNoneMatch = "*"}, kModified));
  EXPECT_FALSE(files::directoryNotModified(post({.ifModifiedSince = kSame}), kModified));
  EXPECT_FALSE(files::directoryNotModified({.ifModifiedSince = kSame}, std::nullopt));
}

}  // namespace
