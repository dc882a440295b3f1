// The client keeps its own time limit and ends at once when abandoned, whatever
// the transport beneath it does. This test stands in a transport of its own
// that answers only when told to (it replaces the platform's, whose object file
// the linker then leaves out of launcher_https).
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <vector>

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
bool answerHeads = false;  // at once with a 200 head, or never
}  // namespace

WirePtr open(WireRequest, std::function<void(std::optional<WireHead>)> onHead) {
  auto wire = std::make_shared<Wire>();
  if (answerHeads) {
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
  void SetUp() override {
    https::transport::opened.clear();
    https::transport::answerHeads = false;
  }

  // Runs the exchange (a send, and with `readOne` one body read) to its end,
  // with `during` posted once the request is out; gives up after five seconds.
  Outcome run(std::chrono::milliseconds limit, bool readOne, std::function<void(https::Client&)> during = {}) {
    Outcome outcome;
    https::Client client = https::makeClient(context_.get_executor(), limit);
    auto started = Clock::now();
    asio::co_spawn(
        context_,
        [&]() -> asio::awaitable<void> {
          // GCC 12 may destroy temporaries of a co_await expression twice.
          https::Request request{"GET", "https://svc.example/", {}, {}};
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

}  // namespace
