// What the browser is told of the account service's reply, decided without a
// socket: status, type (given or sniffed), caching, and the length promised.
#include "relay/reply_relay.hpp"

#include <gtest/gtest.h>

namespace {

namespace http = server::http;

// Only the status and headers are set; the other members keep their defaults, since the tests hand
// the start of the body over separately.
https::Reply serviceReply(unsigned status, https::Headers headers) {
  https::Reply reply;
  reply.status = status;
  reply.headers = std::move(headers);
  return reply;
}

// Writes one "name: value" line per field in the order the head iterates them, so comparing the
// text checks order and spelling as well as content, and an unexpected extra field fails the test
// too.
std::string fields(const server::Reply& reply) {
  std::string out;
  for (const auto& field : reply) out += std::string(field.name_string()) + ": " + std::string(field.value()) + "\n";
  return out;
}

TEST(RelayedHeadTest, StatusTypeOrSniffedTypeAndNoStore) {
  struct Case {
    const char* name;
    https::Reply reply;
    std::string bodyStart;
    std::string expected;  // the head's fields in order
  };
  // A given type comes before Cache-Control, while a sniffed one is added after it, so the
  // expected texts differ in order. An empty type is treated like a missing one. With neither a
  // type nor any body bytes there is nothing to sniff, and no Content-Type is sent.
  const Case cases[] = {
      {"typed", serviceReply(200, {{"Content-Type", "application/json"}}), "{}",
       "Content-Type: application/json\nCache-Control: no-store\n"},
      {"first type wins", serviceReply(403, {{"Content-Type", "text/html"}, {"Content-Type", "text/plain"}}), "x",
       "Content-Type: text/html\nCache-Control: no-store\n"},
      {"empty type is sniffed", serviceReply(200, {{"Content-Type", ""}}), "<html><p>hi",
       "Cache-Control: no-store\nContent-Type: text/html; charset=utf-8\n"},
      {"no type is sniffed", serviceReply(500, {}), "plain words",
       "Cache-Control: no-store\nContent-Type: text/plain; charset=utf-8\n"},
      {"no type, no body", serviceReply(200, {}), "", "Cache-Control: no-store\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server::Reply head = relay::relayedHead(c.reply, c.bodyStart);
    EXPECT_EQ(head.result_int(), c.reply.status);
    EXPECT_EQ(fields(head), c.expected);
    // The body's first bytes serve only for sniffing and must not end up in the head.
    EXPECT_TRUE(head.body().empty());
  }
}

TEST(RelayedHeadTest, OnlyAPlainDeclaredLengthIsPromised) {
  struct Case {
    https::Headers headers;
    std::optional<std::uint64_t> length;
  };
  // A length of 0 is a real promise and differs from having none. Digits alone are accepted: a
  // trailing blank, a sign or an exponent voids the whole value, so "12 " does not become 12.
  const Case cases[] = {
      {{{"Content-Length", "12"}}, 12},
      {{{"Content-Length", "0"}}, 0},
      {{}, std::nullopt},
      {{{"Content-Length", ""}}, std::nullopt},
      {{{"Content-Length", "12 "}}, std::nullopt},
      {{{"Content-Length", "-1"}}, std::nullopt},
      {{{"Content-Length", "1e3"}}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(relay::declaredLength(serviceReply(200, c.headers)), c.length);
}

// The relayable range runs from 200 to 599, with 199 and 600 just outside it. A 204 is both
// relayable and without a body, so the two checks are independent. 205 is treated as able to carry
// a body.
TEST(RelayedHeadTest, StatusesThatCanBeRelayedAndThoseWithoutBody) {
  for (unsigned status : {200u, 204u, 302u, 404u, 599u}) EXPECT_TRUE(relay::isRelayableStatus(status)) << status;
  for (unsigned status : {0u, 100u, 101u, 199u, 600u}) EXPECT_FALSE(relay::isRelayableStatus(status)) << status;
  for (unsigned status : {204u, 304u}) EXPECT_TRUE(relay::carriesNoBody(status)) << status;
  for (unsigned status : {200u, 205u, 404u}) EXPECT_FALSE(relay::carriesNoBody(status)) << status;
}

}  // namespace
