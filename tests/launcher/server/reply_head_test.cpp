#include "server/reply_head.hpp"

#include <gtest/gtest.h>

namespace {

namespace http = server::http;

server::Reply replyWithFields() {
  server::Reply reply(http::status::ok, 11);
  reply.set(http::field::content_type, "text/css");
  reply.set("X-Content-Type-Options", "nosniff");
  reply.set(http::field::last_modified, "Tue, 15 Dec 2026 09:00:00 GMT");
  return reply;
}

struct HeadCase {
  const char* name;
  server::HeadFraming framing;
  std::string expected;
};

class ReplyHeadTest : public testing::TestWithParam<HeadCase> {};

TEST_P(ReplyHeadTest, WritesStatusFieldsInOrderAndFraming) {
  std::string out = "kept|";
  server::appendReplyHead(out, replyWithFields(), GetParam().framing);
  EXPECT_EQ(out, "kept|" + GetParam().expected);
}

const std::string kFields =
    "Content-Type: text/css\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "Last-Modified: Tue, 15 Dec 2026 09:00:00 GMT\r\n";

INSTANTIATE_TEST_SUITE_P(
    Framings, ReplyHeadTest,
    testing::Values(
        HeadCase{"LengthKeptAlive", {200, 6144, true}, "HTTP/1.1 200 OK\r\n" + kFields + "Content-Length: 6144\r\n\r\n"},
        HeadCase{"OtherStatusGetsItsOwnReason",
                 {206, 100, true},
                 "HTTP/1.1 206 Partial Content\r\n" + kFields + "Content-Length: 100\r\n\r\n"},
        HeadCase{"Closing", {200, 0, false}, "HTTP/1.1 200 OK\r\n" + kFields + "Content-Length: 0\r\nConnection: close\r\n\r\n"},
        HeadCase{"NoLength", {304, std::nullopt, true}, "HTTP/1.1 304 Not Modified\r\n" + kFields + "\r\n"},
        HeadCase{"LargestLength",
                 {200, UINT64_MAX, true},
                 "HTTP/1.1 200 OK\r\n" + kFields + "Content-Length: 18446744073709551615\r\n\r\n"}),
    [](const testing::TestParamInfo<HeadCase>& info) { return std::string(info.param.name); });

TEST(ReplyHeadFieldsTest, OwnLengthAndConnectionFieldsGiveWayToTheFraming) {
  server::Reply reply(http::status::not_found, 11);
  reply.set(http::field::content_length, "999");
  reply.set(http::field::connection, "close");
  reply.set(http::field::content_type, "text/plain; charset=utf-8");
  std::string out;
  server::appendReplyHead(out, reply, {404, 19, true});
  EXPECT_EQ(out, "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 19\r\n\r\n");
}

}  // namespace
