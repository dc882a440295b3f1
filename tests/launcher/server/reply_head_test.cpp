/*
 * Checks the bytes of a reply's head: status line, date, the reply's own fields in the order they
 * were set, then the framing. The parameterised cases write one fixed reply under different
 * framings, and two plain tests cover fields that clash with the framing and the reason phrases.
 * Since the date comes from the running clock, headAndDate writes the head between two readings of
 * it, and withDate puts the same line into the expected text.
 */
#include "server/reply_head.hpp"

#include <gtest/gtest.h>

#include "http_text/http_date.hpp"

namespace {

namespace http = server::http;

// The status here stays 200 in every framing case, so a 206 or 304 in the written head can only
// come from the framing. The order of the fields must match kFields below.
server::Reply replyWithFields() {
  server::Reply reply(http::status::ok, 11);
  reply.set(http::field::content_type, "text/css");
  reply.set("X-Content-Type-Options", "nosniff");
  reply.set(http::field::last_modified, "Tue, 15 Dec 2026 09:00:00 GMT");
  return reply;
}

// The name becomes part of the test's name, so it has to be unique and made of letters and digits.
struct HeadCase {
  const char* name;
  server::HeadFraming framing;
  std::string expected;
};

class ReplyHeadTest : public testing::TestWithParam<HeadCase> {};

// Appends the head of `reply` to "kept|" and gives the "Date" line it should
// carry; taken again (a bounded number of times) should the second change while
// it is written.
std::string headAndDate(const server::Reply& reply, const server::HeadFraming& framing, std::string& dateLine) {
  // The text put in front shows that the head is appended and that what the string already held
  // survives.
  std::string out;
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::string date(http_text::currentHttpDate());
    out = "kept|";
    server::appendReplyHead(out, reply, framing);
    dateLine = "Date: " + date + "\r\n";
    // Equal readings before and after mean the head was written within that one second, so its
    // date must be this one.
    if (date == http_text::currentHttpDate()) break;
  }
  return out;
}

// The expected head: the status line, then the date, then the rest.
std::string withDate(const std::string& expected, const std::string& dateLine) {
  // The 2 steps over the CRLF: for "HTTP/1.1 200 OK" the find gives 15 and the date goes in at 17.
  // The expected text must hold a CRLF, as the sum would otherwise wrap round to 1.
  std::size_t lineEnd = expected.find("\r\n") + 2;
  return expected.substr(0, lineEnd) + dateLine + expected.substr(lineEnd);
}

TEST_P(ReplyHeadTest, WritesStatusDateFieldsInOrderAndFraming) {
  std::string dateLine;
  std::string out = headAndDate(replyWithFields(), GetParam().framing, dateLine);
  EXPECT_EQ(out, "kept|" + withDate(GetParam().expected, dateLine));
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
                 "HTTP/1.1 200 OK\r\n" + kFields + "Content-Length: 18446744073709551615\r\n\r\n"},
        // A code without a standard reason gets an empty one (RFC 9112, section 4).
        HeadCase{"UnnamedStatusHasAnEmptyReason",
                 {418, 5, true},
                 "HTTP/1.1 418 \r\n" + kFields + "Content-Length: 5\r\n\r\n"},
        HeadCase{"UnnamedServerErrorHasAnEmptyReason",
                 {522, 5, true},
                 "HTTP/1.1 522 \r\n" + kFields + "Content-Length: 5\r\n\r\n"},
        HeadCase{"UnnamedSuccessHasAnEmptyReason",
                 {299, 0, false},
                 "HTTP/1.1 299 \r\n" + kFields + "Content-Length: 0\r\nConnection: close\r\n\r\n"}),
    [](const testing::TestParamInfo<HeadCase>& info) { return std::string(info.param.name); });

// The reply's fields contradict the framing on purpose: 999 against 19, and "close" against a
// connection that is kept. Had any of them been copied, a line would be doubled or wrong in the
// exact comparison.
TEST(ReplyHeadFieldsTest, OwnLengthConnectionAndDateFieldsGiveWayToTheFraming) {
  server::Reply reply(http::status::not_found, 11);
  reply.set(http::field::content_length, "999");
  reply.set(http::field::connection, "close");
  reply.set(http::field::date, "Thu, 01 Jan 1970 00:00:00 GMT");
  reply.set(http::field::content_type, "text/plain; charset=utf-8");
  std::string dateLine;
  std::string out = headAndDate(reply, {404, 19, true}, dateLine);
  EXPECT_EQ(out, "kept|HTTP/1.1 404 Not Found\r\n" + dateLine +
                     "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 19\r\n\r\n");
}

TEST(ReplyHeadFieldsTest, ReasonPhrasesAreBeastsOrEmpty) {
  EXPECT_EQ(server::reasonPhrase(200), "OK");
  EXPECT_EQ(server::reasonPhrase(421), "Misdirected Request");
  EXPECT_EQ(server::reasonPhrase(451), "Unavailable For Legal Reasons");
  for (unsigned status : {100u, 299u, 418u, 425u, 522u, 599u}) {
    std::string_view reason = server::reasonPhrase(status);
    // An empty reason is asked only for codes the library itself does not know, so the list may
    // hold codes it names.
    if (http::int_to_status(status) == http::status::unknown) {
      EXPECT_EQ(reason, "") << status;
    }
    // Beast's own text for an unknown code stands in angle brackets, so this catches it leaking
    // into the status line.
    EXPECT_EQ(reason.find('<'), std::string_view::npos) << status;
  }
}

}  // namespace
