// Classes of reply status codes.
#include "http_text/status.hpp"

#include <gtest/gtest.h>

namespace {

TEST(RedirectStatusTest, OnlyTheFiveThatNameANewAddress) {
  for (unsigned status = 100; status < 600; ++status) {
    bool expected = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    EXPECT_EQ(http_text::isRedirectStatus(status), expected) << status;
  }
}

TEST(InterimStatusTest, EveryInformationalStatusBut101) {
  for (unsigned status : {100u, 102u, 103u, 150u, 199u}) EXPECT_TRUE(http_text::isInterimStatus(status)) << status;
  for (unsigned status : {0u, 99u, 101u, 200u, 204u, 304u, 0xFFFFFFFFu})
    EXPECT_FALSE(http_text::isInterimStatus(status)) << status;
}

}  // namespace
