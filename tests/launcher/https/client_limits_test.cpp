// The client keeps its own time limit and ends at once when abandoned, whatever
// the transport beneath it does, and hands a redirect the body it already holds.
// This test stands in a transport of its own that answers only when told to (it replaces the platform's, whose object file
// the linker then leaves out of launcher_https).
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <deque>
#include <vector>

#include "http_text/url.hpp"
#include "https/client.hpp"
#include "https/transport.hpp"

namespace https::transport {

struct Wire {
  std::function<void(std::optional<WireHead>)> onHead;
  std::function<void(WirePiece)> onPiece;
  bool abandoned = false;
};

namespace {
std::vector<WirePtr> opened;
std::vector<WireRequest> sent;
std::deque<WireHead> heads;  // given at once, one per request, while there are any
bool answerHeads = false;    // then at once with a 200 head, or never
}  // namespace

void prepare() {}

WirePtr open(WireRequest request, std::function<void(std::optional<WireHead>)> onHead) {
  auto wire = std::make_shared<Wire>();
  sent.push_back(std::move(request));
  if (!heads.empty()) {
    WireHead head = std::move(heads.front());
    heads.pop_front();
    onHead(std::move(head));
  } else if (answerHeads) {
    onHead(WireHead{200, {}, "HTTP/1.1"});
  } else {
    wire->onHead = std::move(onHead);
  }
  opened.push_back(wire);
  return wire;
}

void read(const WirePtr& wire, std::function<void(WirePiece)> onPiece) { wire->onPiece = std::move(onPiece); }

void abandon(const WirePtr& wire) { wire->abandoned = true; }

}  // namespace https::transport

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Outcome {
  bool done = false;
  bool failed = false;
  Clock::duration took{};
};

class ClientLimitsTest : public testing::Test {
 protected:
  void SetUp() override { reset(); }

  void reset() {
    context_.restart();
    https::transport::opened.clear();
    https::transport::sent.clear();
    https::transport::heads.clear();
    https::transport::answerHeads = false;
  }

  // Runs the exchange (a send, and with `readOne` one body read) to its end,
  // with `during` posted once the request is out; gives up after five seconds.
  Outcome run(std::chrono::milliseconds limit, bool readOne, std::function<void(https::Client&)> during = {},
              https::Request sent = {"GET", "https://svc.example/", {}, {}}) {
    Outcome outcome;
    https::Client client = https::makeClient(context_.get_executor(), limit);
    auto started = Clock::now();
    asio::co_spawn(
        context_,
        [&]() -> asio::awaitable<void> {
          // GCC 12 may destroy temporaries of a co_await expression twice.
          https::Request request = std::move(sent);
          std::optional<https::Reply> reply = co_await https::send(client, std::move(request));
          outcome.failed = !reply;
          if (reply && readOne) {
            https::BodyPiece piece = co_await https::readBody(client);
            outcome.failed = piece.failed;
          }
          outcome.done = true;
          outcome.took = Clock::now() - started;
        },
        asio::detached);
    if (during) asio::post(context_, [&] { during(client); });
    auto giveUp = Clock::now() + 5s;
    while (!outcome.done && Clock::now() < giveUp) context_.run_one_for(100ms);
    return outcome;
  }

  asio::io_context context_;
};

TEST_F(ClientLimitsTest, ASendEndsAtItsLimitThoughTheTransportNeverAnswers) {
  Outcome outcome = run(50ms, false);
  ASSERT_TRUE(outcome.done);
  EXPECT_TRUE(outcome.failed);
  EXPECT_GE(outcome.took, 50ms);
  EXPECT_LT(outcome.took, 1s);
  ASSERT_EQ(https::transport::opened.size(), 1u);
  EXPECT_TRUE(https::transport::opened[0]->abandoned);
}

TEST_F(ClientLimitsTest, ABodyReadEndsAtTheLimitThoughNoBytesCome) {
  https::transport::answerHeads = true;
  Outcome outcome = run(50ms, true);
  ASSERT_TRUE(outcome.done);
  EXPECT_TRUE(outcome.failed);
  EXPECT_LT(outcome.took, 1s);
}

TEST_F(ClientLimitsTest, AbandoningEndsAWaitingSendAtOnce) {
  Outcome outcome = run(60s, false, [](https::Client& client) { https::abandon(client); });
  ASSERT_TRUE(outcome.done);
  EXPECT_TRUE(outcome.failed);
  EXPECT_LT(outcome.took, 1s);
  ASSERT_EQ(https::transport::opened.size(), 1u);
  EXPECT_TRUE(https::transport::opened[0]->abandoned);
}

// The transport may still answer after the client has given up; that answer
// must resume nothing a second time.
TEST_F(ClientLimitsTest, ALateAnswerOfTheTransportIsDropped) {
  Outcome outcome = run(20ms, false);
  ASSERT_TRUE(outcome.done);
  ASSERT_EQ(https::transport::opened.size(), 1u);
  auto late = std::move(https::transport::opened[0]->onHead);
  ASSERT_TRUE(late);
  late(https::transport::WireHead{200, {}, "HTTP/1.1"});
  context_.restart();
  EXPECT_EQ(context_.poll(), 0u);
}

// A redirect that keeps the body sends the very bytes of the first request (a
// form may be megabytes: no copy is made); one that turns the request into a GET
// sends none.
TEST_F(ClientLimitsTest, ARedirectSendsTheSameBodyOrNone) {
  struct Row {
    unsigned status;
    const char* method;
    bool keepsBody;
  };
  const Row rows[] = {{307, "POST", true}, {308, "POST", true}, {301, "GET", false}, {302, "GET", false},
                      {303, "GET", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status);
    reset();
    https::transport::heads = {{row.status, {{"Location", "/next"}}, "HTTP/1.1"}};
    https::transport::answerHeads = true;
    const std::string form(100000, 'a');
    Outcome outcome = run(5s, false, {}, {"POST", "https://svc.example/form", {}, form});
    ASSERT_TRUE(outcome.done);
    EXPECT_FALSE(outcome.failed);
    const auto& sent = https::transport::sent;
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(*sent[0].body == form);
    EXPECT_EQ(sent[1].method, row.method);
    EXPECT_EQ(http_text::formatUrl(sent[1].url), "https://svc.example/next");
    if (row.keepsBody) {
      EXPECT_EQ(sent[1].body, sent[0].body);  // the same bytes, not a copy
    } else {
      EXPECT_EQ(sent[1].body->size(), 0u);
    }
  }
}

}  // namespace
