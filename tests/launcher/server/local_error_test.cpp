// The local error response, built from a status and message or from a table's row.
#include "server/local_error.hpp"

#include <gtest/gtest.h>

namespace {

namespace http = server::http;

TEST(LocalErrorTest, ARowBecomesAPlainTextReplyKeepingOtherHeaders) {
  constexpr server::LocalError kRow{416, "invalid range"};
  server::Reply fromRow(http::status::ok, 11);
  fromRow.set(http::field::content_range, "bytes */10");
  fromRow.set(http::field::content_length, "10");
  server::makeLocalError(fromRow, kRow);

  EXPECT_EQ(fromRow.result_int(), 416u);
  EXPECT_EQ(fromRow.body(), "invalid range\n");
  EXPECT_EQ(fromRow[http::field::content_type], "text/plain; charset=utf-8");
  EXPECT_EQ(fromRow["X-Content-Type-Options"], "nosniff");
  EXPECT_EQ(fromRow[http::field::content_range], "bytes */10");  // headers set before are kept
  EXPECT_EQ(fromRow.count(http::field::content_length), 0u);
}

}  // namespace
