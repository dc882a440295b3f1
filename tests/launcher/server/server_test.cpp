// The local server over real loopback sockets.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#if defined(__linux__) && defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Set only with glibc and without the address or thread sanitizer, whose allocators would make the
// figures meaningless. It guards the two memory readers below, and the tests that use them are
// skipped without it.
#define COPPERFINCH_HEAP_FIGURES 1
#include <malloc.h>
#include <unistd.h>
#endif

#include "health.hpp"
#include "launch.hpp"
#include "health_peer.hpp"
#include "loopback_peer.hpp"
#include "port_file.hpp"
#include "route_table.hpp"
#include "server/connection.hpp"
#include "server/sending.hpp"
#include "server/local_server.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Runs a server on a loopback port for as long as the object lives. Handlers run on the server's
// own threads, so whatever they refer to must be declared before this object and thereby outlive
// it.
class RunningServer {
 public:
  // For tests that need only the built-in routes: the web root does not exist, and the key is the
  // one the tests use to check a proof.
  explicit RunningServer(std::chrono::milliseconds headerTimeLimit = 10000ms)
      : RunningServer(route_table::serverHandler("/nonexistent-web-root", test_support::kTestKey), headerTimeLimit) {}
  explicit RunningServer(server::Router router, std::chrono::milliseconds headerTimeLimit = 10000ms) {
    // Port 0 lets the system choose a free port, so tests can run side by side.
    auto listener = server::listenOnLoopback(0);
    EXPECT_TRUE(listener);
    // Has to be read before the next statement moves the listener away.
    port_ = listener->acceptor->local_endpoint().port();
    task_ = server::startServeTask({std::move(router), headerTimeLimit}, std::move(*listener), nullptr);
  }
  ~RunningServer() {
    // The order matters: closing the socket ends the accepting, the wait lets the task come to its
    // end, and only then is it stopped.
    server::closeListeningSocket(task_);
    task_.ended.wait();
    server::stopServeTask(task_);
  }
  std::uint16_t port() const { return port_; }
  server::ServeTask& task() { return task_; }

 private:
  std::uint16_t port_ = 0;
  server::ServeTask task_;
};

using Client = test_support::RawClient;

TEST(LocalServerTest, HealthRouteAnswersAnyMethodAndQuery) {
  RunningServer running;
  for (std::string method : {"GET", "POST", "DELETE", "PATCH"}) {
    Client client(running.port());
    // "Connection: close" makes the server end the connection after its reply, which is what lets
    // readToEnd return. Tests that leave it out and still read to the end also check that the
    // server closes by itself.
    client.send(method + " /__copperfinch_health?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    std::string reply = client.readToEnd();
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
    EXPECT_NE(reply.find("Content-Type: text/plain\r\n"), std::string::npos) << reply;
    // The length of the token, which is the whole body.
    EXPECT_NE(reply.find("Content-Length: 33\r\n"), std::string::npos) << reply;
    EXPECT_TRUE(reply.ends_with("\r\n\r\n" + std::string(health::kToken))) << reply;
  }
  EXPECT_TRUE(health::isOurServer(running.port(), test_support::kTestKey));
}

// The proof for the port the request came to, only for a well-formed challenge.
TEST(LocalServerTest, HealthRouteProvesAChallengeUnderItsKey) {
  RunningServer running;
  // Sends one health request with the given extra line. An empty string adds no line at all, which
  // is the case without a challenge.
  auto ask = [&running](const std::string& challengeLine) {
    Client client(running.port());
    client.send("GET /__copperfinch_health HTTP/1.1\r\nHost: 127.0.0.1\r\n" + challengeLine +
                "Connection: close\r\n\r\n");
    return client.readToEnd();
  };
  const std::string challenge = "00112233445566778899aabbccddeeff";
  const std::string field(health::kProofField);
  std::string proven = ask(std::string(health::kChallengeField) + ": " + challenge + "\r\n");
  // The expected proof is worked out here from the key, the port and the challenge, so a proof
  // made for another port would not match.
  EXPECT_NE(proven.find(field + ": " + *health::proofFor(test_support::kTestKey, running.port(), challenge) + "\r\n"),
            std::string::npos)
      << proven;
  EXPECT_TRUE(proven.ends_with("\r\n\r\n" + std::string(health::kToken))) << proven;
  // A good challenge is 32 lowercase hexadecimal digits. These are none at all, 33 digits,
  // capitals, and an empty value; each still gets the token, but without a proof field.
  for (std::string line : {std::string(""), std::string(health::kChallengeField) + ": " + challenge + "0\r\n",
                           std::string(health::kChallengeField) + ": 00112233445566778899AABBCCDDEEFF\r\n",
                           std::string(health::kChallengeField) + ": \r\n"}) {
    std::string reply = ask(line);
    EXPECT_EQ(reply.find(field), std::string::npos) << reply;
    EXPECT_TRUE(reply.ends_with("\r\n\r\n" + std::string(health::kToken))) << reply;
  }
  health::Key other = test_support::kTestKey;
  // One flipped bit is enough: the server still sends its token, but its proof no longer fits the
  // key.
  other.bytes[5] ^= 1;
  EXPECT_FALSE(health::isOurServer(running.port(), other));
}

TEST(LocalServerTest, HeadGetsHeadersWithoutBody) {
  RunningServer running;
  Client client(running.port());
  client.send("HEAD /__copperfinch_health HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  std::string reply = client.readToEnd();
  // The same length as a GET would declare, although the reply must end at the blank line.
  EXPECT_NE(reply.find("Content-Length: 33\r\n"), std::string::npos) << reply;
  EXPECT_TRUE(reply.ends_with("\r\n\r\n")) << reply;
}

TEST(LocalServerTest, ForeignHostIsMisdirected) {
  RunningServer running;
  Client client(running.port());
  client.send("GET /__copperfinch_health HTTP/1.1\r\nHost: attacker.example:18820\r\nConnection: close\r\n\r\n");
  std::string reply = client.readToEnd();
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 421 ")) << reply;
  EXPECT_TRUE(reply.ends_with("\r\n\r\nmisdirected_request\n")) << reply;
}

TEST(LocalServerTest, KeepAliveCarriesSeveralRequestsAndSkipsUnreadBodies) {
  RunningServer running;
  Client client(running.port());
  // Both requests go out in one write. The health route has no use for the five bytes of the first
  // body, so the server must skip them itself; otherwise the second request would begin with
  // "helloGET".
  client.send("POST /__copperfinch_health HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\nhello"
              "GET /__copperfinch_health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  std::string replies = client.readToEnd();
  size_t first = replies.find(std::string(health::kToken));
  ASSERT_NE(first, std::string::npos) << replies;
  // Searching from one past the first token finds only a second one, which shows that both
  // requests were answered.
  EXPECT_NE(replies.find(std::string(health::kToken), first + 1), std::string::npos) << replies;
}

TEST(LocalServerTest, MalformedRequestGets400AndClose) {
  RunningServer running;
  Client client(running.port());
  // The request does not ask for a close, so readToEnd returns only because the server ends the
  // connection after the error.
  client.send("GET /bad%zz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  std::string reply = client.readToEnd();
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 400 ")) << reply;
}

TEST(LocalServerTest, OverlongHeaderFieldGets431AndTheServerGoesOn) {
  RunningServer running;
  // 65534 digits alone stay under 65536, but with "Range: bytes=" and the line end the line takes
  // 65549 bytes. The larger sizes go well past the limit, so much of the line is still arriving
  // when it is exceeded.
  for (std::size_t length : {65534u, 70000u, 300000u}) {
    Client client(running.port());
    SCOPED_TRACE(length);
    client.send("GET /__copperfinch_health HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=" + std::string(length, '1') +
                "\r\n\r\n");
    std::string reply = client.readToEnd();
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 431 ")) << length << " " << reply.substr(0, 120);
    EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos) << length;
  }
  // A new connection must be served after the three refusals.
  EXPECT_TRUE(health::isOurServer(running.port(), test_support::kTestKey));
  SCOPED_TRACE("body");
  Client body(running.port());  // a long line in a body is no header field
  body.send("POST /__copperfinch_health HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 70000\r\n"
            "Connection: close\r\n\r\n" + std::string(70000, 'b'));
  EXPECT_TRUE(body.readToEnd().starts_with("HTTP/1.1 200 OK\r\n"));
}

// Counts the replies in what a connection gave back.
int countReplies(const std::string& bytes) {
  // Counts status lines by their "HTTP/1.1 " with the space, so it holds only for replies whose
  // bodies do not contain that text.
  int count = 0;
  for (std::size_t at = bytes.find("HTTP/1.1 "); at != std::string::npos; at = bytes.find("HTTP/1.1 ", at + 1)) ++count;
  return count;
}

// A body whose length cannot be known must not be taken for none: its bytes
// would be read as the next request. Each case hides a request in the body.
TEST(LocalServerTest, UnknowableBodyLengthGets400AndClose) {
  RunningServer running;
  // A complete request with a known answer. If the server took the body for empty it would answer
  // this one too, and both a second status line and the token would show up.
  const std::string hidden = "GET /__copperfinch_health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  struct Case {
    std::string version;
    std::string fields;
  };
  // A length is unknowable when "chunked" is not the last coding, is not exactly that word or
  // comes twice, and when a Content-Length stands beside a Transfer-Encoding in either order.
  // HTTP/1.0 has no chunked coding, and a doubled Host is refused in the same way.
  for (const Case& c : std::vector<Case>{
           {"HTTP/1.1", "Transfer-Encoding: gzip\r\n"},
           {"HTTP/1.1", "Transfer-Encoding: identity\r\n"},
           {"HTTP/1.1", "Transfer-Encoding: chunked, gzip\r\n"},
           {"HTTP/1.1", "Transfer-Encoding: xchunked\r\n"},
           {"HTTP/1.1", "Transfer-Encoding: chunked, chunked\r\n"},
           {"HTTP/1.1", "Transfer-Encoding: gzip\r\nContent-Length: 3\r\n"},
           {"HTTP/1.1", "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n"},
           {"HTTP/1.1", "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n"},
           {"HTTP/1.0", "Transfer-Encoding: chunked\r\n"},
           {"HTTP/1.1", "Host: localhost\r\n"},  // a second Host
       }) {
    SCOPED_TRACE(c.version + " " + c.fields);
    Client client(running.port());
    client.send("POST /__copperfinch_health " + c.version + "\r\nHost: 127.0.0.1\r\n" + c.fields + "\r\n" + hidden);
    std::string reply = client.readToEnd();
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 400 ")) << reply;
    EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos) << reply;
    EXPECT_EQ(countReplies(reply), 1) << reply;
    EXPECT_EQ(reply.find(std::string(health::kToken)), std::string::npos) << reply;
  }
  // Only the last coding decides where the body ends, so "gzip, chunked" can be skipped chunk by
  // chunk without unpacking anything.
  SCOPED_TRACE("chunked last");  // a body that can be framed is no error
  Client chunked(running.port());
  chunked.send("POST /__copperfinch_health HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: gzip, chunked\r\n"
               "Connection: close\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
  std::string reply = chunked.readToEnd();
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
  EXPECT_TRUE(reply.ends_with(std::string(health::kToken))) << reply;
}

TEST(LocalServerTest, RequestsOutsideTheRulesGetTheAnswerTheRulesGive) {
  RunningServer running;
  const std::string health = "/__copperfinch_health";
  struct Case {
    const char* name;
    std::string sent;
    std::string status;
  };
  // Host is required from HTTP/1.1 on, so the same request passes as HTTP/1.0, where the
  // connection also closes without being asked to. Empty lines ahead of a request line are
  // skipped.
  const Case cases[] = {
      {"HTTP/1.1 without Host", "GET " + health + " HTTP/1.1\r\nConnection: close\r\n\r\n", "400"},
      {"HTTP/1.0 without Host", "GET " + health + " HTTP/1.0\r\n\r\n", "200"},
      {"target past 64 KiB", "GET /" + std::string(70000, 't') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "414"},
      {"empty lines first", "\r\n\r\nGET " + health + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", "200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(running.port());
    client.send(c.sent);
    std::string reply = client.readToEnd();
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 " + c.status + " ")) << reply.substr(0, 200);
    EXPECT_EQ(countReplies(reply), 1) << reply.substr(0, 200);
  }
}

// The server's own refusals of what it cannot read as a request are local error
// replies like every handler's: plain text, "nosniff", the message and a line feed.
TEST(LocalServerTest, RefusalsOfUnreadableRequestsTakeTheLocalErrorForm) {
  RunningServer running;
  struct Case {
    const char* name;
    std::string sent;
    std::string statusLine;
    std::string body;
  };
  const Case cases[] = {
      {"target past 64 KiB", "GET /" + std::string(70000, 't') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
       "HTTP/1.1 414 URI Too Long\r\n", "414 URI Too Long\n"},
      {"field past 64 KiB", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: " + std::string(70000, 'l') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large\r\n", "431 Request Header Fields Too Large\n"},
      {"bad target", "GET bad HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n",
       "400 Bad Request\n"},
      {"two Host fields", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: localhost\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\n", "400 Bad Request\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(running.port());
    client.send(c.sent);
    std::string reply = client.readToEnd();
    EXPECT_TRUE(reply.starts_with(c.statusLine)) << reply.substr(0, 200);
    // Keeps the CRLF of the last field, so each field can be looked for as a whole line with a
    // line end on both sides, wherever it stands.
    std::string head = reply.substr(0, reply.find("\r\n\r\n") + 2);
    EXPECT_NE(head.find("\r\nContent-Type: text/plain; charset=utf-8\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos) << head;
    // The length includes the final line feed: "400 Bad Request" and its line feed make 16.
    EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(c.body.size()) + "\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nConnection: close\r\n"), std::string::npos) << head;
    EXPECT_TRUE(reply.ends_with("\r\n\r\n" + c.body)) << reply.substr(0, 200);
  }
}

// Whatever a handler throws ends its connection, not the serving thread, and
// a client with no reply yet is told.
TEST(LocalServerTest, AHandlerThatThrowsGets500AndTheServerGoesOn) {
  auto listener = server::listenOnLoopback(0);
  ASSERT_TRUE(listener);
  std::uint16_t port = listener->acceptor->local_endpoint().port();
  // A coroutine, a plain handler on the serving thread and one on the pool each throw.
  server::Handler coroutine = server::coroutineHandler([](server::Exchange&) -> asio::awaitable<server::Answer> {
    throw std::length_error("too long for a field");
    // Never reached, but it is what makes the lambda a coroutine. Without it the exception would
    // leave the plain call, not the awaited body, and the case would test something else.
    co_return server::Answer{};
  });
  auto thrower = [](const server::Exchange&) -> server::Answer { throw std::length_error("too long for a field"); };
  server::Router router = server::tableHandler({{"/coroutine", coroutine},
                                                {"/light", server::servingHandler(thrower)},
                                                {"/heavy", server::poolHandler(thrower)}});
  server::ServeTask task = server::startServeTask({router, 10000ms}, std::move(*listener), nullptr);
  // The first path is asked again at the end, to show that the serving thread has survived the
  // three throws before it.
  for (std::string path : {"/coroutine", "/light", "/heavy", "/coroutine"}) {
    SCOPED_TRACE(path);
    Client client(port);
    client.send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    std::string reply = client.readToEnd();
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 500 ")) << reply;
    EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos) << reply;
    EXPECT_TRUE(reply.ends_with("\r\n\r\n500 Internal Server Error\n")) << reply;
  }
  server::closeListeningSocket(task);
  task.ended.wait();
  server::stopServeTask(task);
}

// A pool handler's work runs off the serving thread: while it is held other
// requests are answered. Then its answer goes out as any, HEAD with its length.
TEST(LocalServerTest, APoolHandlerHeldHoldsNoOtherRequest) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Counted on a pool thread and polled by the test, hence atomic.
  std::atomic<int> making{0};
  auto page = [&, released](const server::Exchange&) {
    ++making;
    // Bounded, so that the server can still shut down if the test fails before the release.
    released.wait_for(10s);
    server::Answer answer;
    answer.reply.result(200);
    answer.reply.body() = "made page\n";
    return answer;
  };
  auto light = [](const server::Exchange&) {
    server::Answer answer;
    answer.reply.result(200);
    answer.reply.body() = "light\n";
    return answer;
  };
  // Declared after the promise and the counter, so the server is gone before what its handlers
  // refer to.
  RunningServer running(server::tableHandler({{"/page", server::poolHandler(page)},
                                              {"/light", server::servingHandler(light)}}));
  std::uint16_t port = running.port();
  Client held(port);
  held.send("GET /page HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  // Waits up to five seconds for the handler to begin, since the second request proves nothing
  // until the first is really held.
  for (int i = 0; i < 1000 && making == 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(making, 1) << "the page was never made";
  Client other(port);
  other.send("GET /light HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  // Read on another thread, so that a blocked reply shows as a timeout. The five seconds allowed
  // are shorter than the ten the handler may wait, so it cannot have come free by itself in the
  // meantime.
  auto answered = std::async(std::launch::async, [&] { return other.readToEnd(); });
  bool answeredMeanwhile = answered.wait_for(5s) == std::future_status::ready;
  // Released before the result is judged, so that the get below ends even when the light request
  // was blocked.
  release.set_value();
  EXPECT_TRUE(answeredMeanwhile) << "the pool handler held the serving thread";
  EXPECT_TRUE(answered.get().ends_with("\r\n\r\nlight\n"));

  // Sent on the same connection before its first reply is read, so readToEnd gathers both replies.
  // The handler no longer waits, as the shared future stays ready.
  held.send("HEAD /page HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  std::string replies = held.readToEnd();
  // Starting at 1 steps over the first status line at 0. The text is then split there, so that
  // each reply's end can be checked by itself.
  std::size_t second = replies.find("HTTP/1.1 200 ", 1);
  ASSERT_NE(second, std::string::npos) << replies;
  std::string get = replies.substr(0, second), head = replies.substr(second);
  EXPECT_NE(get.find("Content-Length: 10\r\n"), std::string::npos) << get;
  EXPECT_TRUE(get.ends_with("\r\n\r\nmade page\n")) << get;
  EXPECT_NE(head.find("Content-Length: 10\r\n"), std::string::npos) << head;
  EXPECT_TRUE(head.ends_with("\r\n\r\n")) << head;
}

#if defined(__linux__)
// Client and server run in this one process, so both ends of each connection are counted here.
std::size_t openDescriptors() {
  std::size_t count = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd"); it != std::filesystem::directory_iterator(); ++it) ++count;
  return count;
}

// Browsers that leave while their requests' work is held (a hung drive) have
// their sockets closed at once, not when the work comes back; the work's answers
// are dropped then, and the server goes on.
TEST(LocalServerTest, ABrowserThatLeavesWhileItsWorkIsHeldLeavesNoSocketBehind) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> held{0};
  auto hung = [&, released](const server::Exchange&) {
    ++held;
    // The release comes only after the sockets were checked, and the check gives up after about
    // ten seconds. A handler that came back can therefore hardly be why the sockets closed.
    released.wait_for(20s);
    server::Answer answer;
    answer.reply.result(200);
    answer.reply.body() = "late\n";
    return answer;
  };
  auto light = [](const server::Exchange&) {
    server::Answer answer;
    answer.reply.body() = "light\n";
    return answer;
  };
  RunningServer running(server::tableHandler({{"/hung", server::poolHandler(hung)},
                                              {"/light", server::servingHandler(light)}}));
  // Taken with the server already running, so its own descriptors are part of the figure.
  std::size_t before = openDescriptors();
  constexpr int kClients = 20;
  {
    // The end of this block destroys the clients and so closes their sockets with no reply read.
    // What is still open above the earlier count then belongs to the server's side.
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kClients; ++i) {
      clients.push_back(std::make_unique<Client>(running.port()));
      clients.back()->send("GET /hung HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }
    for (int i = 0; i < 2000 && held < kClients; ++i) std::this_thread::sleep_for(5ms);
    // Twenty held requests need twenty pool threads at once.
    EXPECT_EQ(held, kClients) << "the pool grows past the held work";
  }
  bool closed = false;
  for (int i = 0; i < 2000 && !closed; ++i) {
    closed = openDescriptors() <= before + 1;  // the directory listing's own
    if (!closed) std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(closed) << "descriptors before " << before << ", now " << openDescriptors();
  release.set_value();
  Client client(running.port());
  client.send("GET /light HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(client.readToEnd().ends_with("\r\n\r\nlight\n"));
}
#endif

// A large text goes out a piece at a time while the serving thread goes on; a
// client that reads late fills the socket, and the text must still arrive
// whole and in order, the next reply on the same connection after it.
TEST(LocalServerTest, ALargeTextArrivesWholeWhenTheSocketFills) {
  std::string large(12 << 20, '\0');
  // The pattern repeats every 23 bytes, and no power of two is a multiple of 23. A block of such a
  // size that is lost, doubled or swapped therefore shifts the letters and shows in the
  // comparison.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + i % 23);
  auto text = [&](const server::Exchange& exchange) {
    server::Answer answer;
    answer.reply.result(200);
    answer.reply.body() = exchange.path == "/large" ? large : std::string("small\n");
    return answer;
  };
  RunningServer running(server::tableHandler({{"/large", server::servingHandler(text)},
                                              {"/small", server::servingHandler(text)}}));
  std::uint16_t port = running.port();
  Client client(port);
  // The second request is already waiting while the first reply is written, so its answer must not
  // get in between the pieces of the large text.
  client.send("GET /large HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
              "GET /small HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  std::this_thread::sleep_for(200ms);  // more than the sockets hold: the writing waits for room
  Client other(port);
  other.send("GET /small HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  // Answered while the first client has read nothing, so a writer waiting for room must not hold
  // the serving thread.
  EXPECT_TRUE(other.readToEnd().ends_with("\r\n\r\nsmall\n")) << "the other connection went unanswered";
  std::string replies = client.readToEnd();
  std::size_t body = replies.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  body += 4;
  EXPECT_NE(replies.substr(0, body).find("Content-Length: " + std::to_string(large.size()) + "\r\n"),
            std::string::npos);
  ASSERT_GE(replies.size(), body + large.size());
  // Compared inside EXPECT_TRUE, so that a failure does not print twelve megabytes.
  EXPECT_TRUE(replies.compare(body, large.size(), large) == 0) << "the large text arrived altered";
  std::string rest = replies.substr(body + large.size());
  EXPECT_TRUE(rest.starts_with("HTTP/1.1 200 ")) << rest.substr(0, 200);
  EXPECT_TRUE(rest.ends_with("\r\n\r\nsmall\n")) << rest.substr(0, 200);
}

// Every byte above 0x7F in the path is written as three in the "Location", so a
// target that fits the header grows past what a field may hold.
TEST(LocalServerTest, RedirectTooLongForAFieldGetsAnErrorReply) {
  RunningServer running;
  // Each byte becomes "%E9", so 21900 of them make 65700 characters, past 65536, although the
  // request line itself is well within the limit. The doubled slash is what calls for the
  // redirect.
  for (std::size_t length : {21900u, 40000u}) {
    SCOPED_TRACE(length);
    Client client(running.port());
    client.send("GET //" + std::string(length, '\xE9') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // Reads only until the head is complete, as this request does not ask for the connection to be
    // closed.
    std::string reply = client.readSome();
    while (reply.find("\r\n\r\n") == std::string::npos) reply += client.readSome();
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 414 ")) << reply.substr(0, 200);
    EXPECT_TRUE(reply.ends_with("\r\n\r\n414 URI Too Long\n")) << reply.substr(0, 200);
  }
  // Just below the limit: 21800 bytes make 65400 characters, which with "Location: /" and the line
  // end come to 65413.
  Client fits(running.port());
  fits.send("GET //" + std::string(21800, '\xE9') + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  std::string reply = fits.readToEnd();
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 301 ")) << reply.substr(0, 200);
  EXPECT_NE(reply.find("Location: /%E9%E9"), std::string::npos);
  EXPECT_TRUE(health::isOurServer(running.port(), test_support::kTestKey));
}

// Polls every 10 ms and gives up at the limit. The condition is tried once more after the last
// sleep, so a change during that sleep still counts.
template <class Condition>
bool waitFor(Condition condition, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

#ifdef COPPERFINCH_HEAP_FIGURES
std::size_t heapInUse() {
  // Large blocks are mapped on their own and appear only in hblkhd. Without it, a buffer of 10 MiB
  // could be missed.
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// The second number in statm is the count of resident pages. Unlike the heap figure, it falls only
// when freed memory has gone back to the system.
std::size_t residentBytes() {
  std::size_t pages = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}
#endif

// Twenty form posts that declare 10 MiB and send a few bytes must not take
// 200 MiB between them: a body's memory grows with what has arrived.
TEST(LocalServerMemoryTest, AFormBodyTakesMemoryAsItArrivesNotAsDeclared) {
#ifndef COPPERFINCH_HEAP_FIGURES
  GTEST_SKIP() << "needs glibc's heap figures without a sanitizer's allocator";
#else
  RunningServer running;
  std::size_t before = heapInUse();
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 20; ++i) {
    clients.push_back(std::make_unique<Client>(running.port()));
    // Only the five bytes "name=" of the declared 10485760 follow, so the server goes on waiting
    // for the rest while the memory is measured.
    clients.back()->send("POST /auth-gateway.php?action=login HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                         "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 10485760\r\n\r\nname=");
  }
  Client later(running.port());  // served after the posts' headers were read
  later.send("GET /__copperfinch_health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_NE(later.readSome().find(std::string(health::kToken)), std::string::npos);
  // Reserving the declared size for twenty posts would take 200 MiB, twice this limit. Here false
  // is the good result, so a passing run waits out the full half second.
  bool grew = waitFor([&] { return heapInUse() > before + (100 << 20); }, 500ms);
  EXPECT_FALSE(grew) << "grew by " << (heapInUse() - before) / 1024 << " KiB";
#endif
}

// Clients that each send most of a megabyte of header and never end it hold
// that much of the server; once they are gone the memory must be too.
TEST(LocalServerMemoryTest, HeaderMemoryGoesBackOnceTheClientsLeave) {
#ifndef COPPERFINCH_HEAP_FIGURES
  GTEST_SKIP() << "needs Linux's resident figures without a sanitizer's allocator";
#else
  RunningServer running;
  std::string header = "GET /__copperfinch_health HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  // Each line is 1000 bytes long, far from the limit for one line, so only the whole header grows.
  // The blank line that would end it is never sent.
  std::string line = "X-Filler: " + std::string(988, 'f') + "\r\n";
  while (header.size() + line.size() < 1000000) header += line;
  std::size_t before = residentBytes();
  {
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 40; ++i) {
      clients.push_back(std::make_unique<Client>(running.port()));
      clients.back()->send(header);
    }
    // Forty headers of nearly a megabyte must first show up as more than 30 MiB. Without this
    // step, the check after the clients have left would also pass if nothing had ever been held.
    EXPECT_TRUE(waitFor([&] { return residentBytes() > before + (30 << 20); }, 5000ms))
        << "held " << (residentBytes() - before) / 1024 << " KiB";
  }
  // Eight mebibytes are left as slack for what the process keeps for other reasons. More than that
  // means the headers' memory was not given back.
  bool back = waitFor([&] { return residentBytes() < before + (8 << 20); }, 3000ms);
  EXPECT_TRUE(back) << "still held " << (residentBytes() - before) / 1024 << " KiB";
  EXPECT_TRUE(health::isOurServer(running.port(), test_support::kTestKey));
#endif
}

// Written straight away while the socket takes them, the bytes must still all
// arrive, in order, when it fills and the send has to wait. The peer reads only
// once the context has run out of ready work: by then the send must have put
// bytes on the socket and be suspended, waiting for room, not blocked in it.
TEST(SendBytesTest, AFullSocketMakesTheSendWaitAndCarryOn) {
  asio::io_context context;
  tcp::acceptor acceptor(context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  tcp::socket client(context, tcp::v4());
  // Small buffers on both ends keep the system from taking in the 8 MiB body. This one is set
  // before connecting, so that it already counts when the connection is made.
  client.set_option(asio::socket_base::receive_buffer_size(4096));
  client.connect(acceptor.local_endpoint());
  tcp::socket accepted = acceptor.accept();
  accepted.set_option(asio::socket_base::send_buffer_size(4096));
  // A write to a full socket then returns at once with an error that means "not now", rather than
  // holding the thread.
  accepted.non_blocking(true);
  boost::beast::tcp_stream stream(std::move(accepted));
  server::RequestBuffer buffer;
  server::http::request_parser<server::http::empty_body> parser;
  server::Connection connection{.stream = stream, .buffer = buffer, .parser = parser};

  std::string head = "head:";
  std::string body(8 << 20, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 23);
  bool sent = false;
  std::atomic<bool> finished{false};
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        sent = co_await server::sendBytes(connection, {asio::buffer(head), asio::buffer(body)});
        finished = true;
        // Ends the stream for the peer, whose read goes on until it sees the end. Without it the
        // reader thread could not be joined.
        stream.socket().shutdown(tcp::socket::shutdown_send);
      },
      asio::detached);
  std::promise<void> polled;
  std::string received;
  // A thread of its own, because the blocking read has to drain the socket while the context runs
  // the rest of the send.
  std::thread reader([&, polledNow = polled.get_future()] {
    // Bounded, so that a send which blocks instead of waiting fails the test
    // rather than hanging it.
    polledNow.wait_for(5s);
    boost::system::error_code error;
    asio::read(client, asio::dynamic_buffer(received), error);
  });
  context.poll();  // runs the send until it has to wait for the peer
  // Taken before the reader is let go. A send that had swallowed all 8 MiB by now would have
  // finished without waiting.
  bool suspended = !finished;
  boost::system::error_code error;
  // Asks how much lies unread at the client, which must be done before the reader starts to take
  // it away.
  std::size_t waiting = client.available(error);
  polled.set_value();
  // The suspended send still counts as work, so the context was not stopped by the poll, and run
  // carries on until everything is written.
  context.run();
  reader.join();
  EXPECT_TRUE(suspended) << "the send finished before the peer read anything";
  EXPECT_GT(waiting, 0u) << "nothing was written before the send waited";
  EXPECT_LT(waiting, head.size() + body.size());
  EXPECT_TRUE(sent);
  EXPECT_EQ(received.size(), head.size() + body.size());
  EXPECT_TRUE(received == head + body);
}

TEST(LocalServerTest, IncompleteFirstHeaderIsClosedAfterTheLimit) {
  RunningServer running(300ms);
  Client client(running.port());
  auto start = std::chrono::steady_clock::now();
  // Breaks off inside the Host field, so the header never becomes complete.
  client.send("GET /__copperfinch_health HTTP/1.1\r\nHost: 127");
  EXPECT_EQ(client.readToEnd(), "");  // closed without a reply
  // Somewhat less than the 300 ms limit, as the client connected before the clock was read and
  // part of the limit may already have passed.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
}

TEST(LocalServerTest, IdleKeptAliveConnectionIsNotTimedUntilTheNextRequestBegins) {
  RunningServer running(300ms);
  Client client(running.port());
  client.send("GET /__copperfinch_health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_NE(client.readSome().find(std::string(health::kToken)), std::string::npos);
  // A limit that ran on from the first reply would have closed the connection by now, and the
  // second request would get no answer.
  std::this_thread::sleep_for(700ms);  // idle well beyond the header limit
  client.send("GET /__copperfinch_health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_NE(client.readToEnd().find(std::string(health::kToken)), std::string::npos);

  Client slow(running.port());
  slow.send("GET /__copperfinch_health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  slow.readSome();
  // Longer than the limit as well. If the time were counted from the first reply, it would be used
  // up before the second request starts, and the wait measured below would be close to nothing.
  std::this_thread::sleep_for(400ms);
  auto start = std::chrono::steady_clock::now();
  slow.send("GET /__copperfinch_health HTTP/1.1\r\n");  // a second request starts but never ends
  EXPECT_EQ(slow.readToEnd(), "");
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 250ms);
  // The upper bound shows that the configured limit applies to later requests too, and not only to
  // the first one.
  EXPECT_LT(waited, 2000ms);
}

TEST(ServeTaskTest, EndingRemovesOnlyAPortFileNamingItsOwnPort) {
  std::string dir = ::testing::TempDir();
  // "OWN" stands for the port, which is known only once the server listens. Space and a line end
  // around the number still name the port, so that file goes, while a file that names port 1
  // belongs to another and must stay.
  for (auto [content, kept] : {std::pair<std::string, bool>{"OWN", false}, {" OWN\r\n", false}, {"1", true}}) {
    auto listener = server::listenOnLoopback(0);
    ASSERT_TRUE(listener);
    std::uint16_t port = listener->acceptor->local_endpoint().port();
    std::string portFile = dir + "/serve-task-port.txt";
    std::string text = content;
    if (auto own = text.find("OWN"); own != std::string::npos) text.replace(own, 3, std::to_string(port));
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the keeper is made.
    std::ofstream(portFile, std::ios::binary) << text;
    auto keeper = std::make_shared<port_file::Keeper>(dir, portFile, port, test_support::kTestKey);
    server::ServeTask task = launch::startServing({route_table::serverHandler("/none", test_support::kTestKey), 10000ms},
                                                  std::move(*listener), keeper);
    server::closeListeningSocket(task);
    task.ended.wait();
    server::stopServeTask(task);
    EXPECT_EQ(std::ifstream(portFile).good(), kept) << text;
    // Clears away the file that was rightly kept, so that nothing is left behind.
    std::remove(portFile.c_str());
  }
}

// Polls for up to five seconds.
bool becomes(const std::function<bool()>& condition) {
  auto until = std::chrono::steady_clock::now() + 5s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The serving instance writes its port file again when it is gone (moved aside by
// a launcher killed while it removed a stale file, say), or names a port where no
// instance of this user answers; a file that names another instance of the user
// stands. Once ended, the keeper writes nothing.
TEST(PortKeeperTest, PutsTheFileBackUnlessItNamesAnInstanceOfTheUser) {
  std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) /
                              ("keeper-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  // An earlier run can have left a directory of the same name, as the seed need not differ between
  // runs.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::string portFile = (dir / "server-port.txt").string();
  std::string aside = portFile + ".new-0123456789abcdef";
  RunningServer running;
  // Holds the same test key, so to the keeper it counts as another instance of the same user.
  RunningServer twin;
  // Answers with the right token but gives no proof of the key, so it must not be taken for an
  // instance.
  test_support::CannedServer tokenOnly(test_support::httpReply(200, std::string(health::kToken)));
  std::uint16_t freePort;
  {
    test_support::CannedServer gone("");
    // The port was in use a moment ago and is let go at the end of the block, which gives a number
    // where nobody is expected to answer.
    freePort = gone.port();
  }
  std::int64_t own = running.port();
  auto names = [&portFile](std::int64_t port) { return port_file::namedPort(portFile) == port; };
  ASSERT_TRUE(port_file::write(portFile, own));
  auto keeper = std::make_shared<port_file::Keeper>(dir.string(), portFile, own, test_support::kTestKey);
  // The thread holds its own share of the keeper and runs until end is called below.
  std::thread keeping([keeper] { keeper->keepUntilEnded(); });

  std::filesystem::remove(portFile);
  EXPECT_TRUE(becomes([&] { return names(own); }));
  std::filesystem::rename(portFile, aside);
  // Both must come true: the file is written again, and the copy that was moved aside is removed.
  EXPECT_TRUE(becomes([&] { return names(own) && !std::filesystem::exists(aside); }));
  // One port where nothing answers and one where the wrong server does. Each must be replaced by
  // the server's own port.
  for (std::int64_t stale : {std::int64_t{freePort}, std::int64_t{tokenOnly.port()}}) {
    ASSERT_TRUE(port_file::write(portFile, stale));
    EXPECT_TRUE(becomes([&] { return names(own); })) << stale;
  }
  ASSERT_TRUE(port_file::write(portFile, twin.port()));
  // Time for the keeper to look at the file, so that leaving it alone is a decision and not a
  // delay.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(names(twin.port()));

  // Names the own port again, because the file is expected to be gone after the end, and the
  // keeper leaves a file naming the twin alone.
  ASSERT_TRUE(port_file::write(portFile, own));
  EXPECT_TRUE(becomes([&] { return names(own); }));
  keeper->end();
  keeping.join();
  EXPECT_FALSE(std::filesystem::exists(portFile));
  // A late write by the keeper would bring the file back within this time.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(std::filesystem::exists(portFile));
  std::filesystem::remove_all(dir);
}

// A failed start tells the user only after the port is let go: once the close
// has returned, nothing may be accepted there, however busy the serving thread.
TEST(ServeTaskTest, ClosingReturnsOnlyOnceTheSocketIsClosed) {
  auto listener = server::listenOnLoopback(0);
  ASSERT_TRUE(listener);
  std::uint16_t port = listener->acceptor->local_endpoint().port();
  server::ServeTask task =
      server::startServeTask({route_table::serverHandler("/none", test_support::kTestKey), 10000ms}, std::move(*listener), nullptr);
  std::atomic<bool> busy{true};
  // Keeps the serving thread occupied for 300 ms, so the close below has to wait its turn behind
  // this work.
  asio::post(*task.context, [&busy] {
    auto until = std::chrono::steady_clock::now() + 300ms;
    while (std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    busy = false;
  });
  server::closeListeningSocket(task);
  boost::system::error_code error;
  asio::io_context context;
  tcp::socket probe(context);
  probe.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), error);
  // Refused, and not merely unanswered: nothing listens on the port any more.
  EXPECT_EQ(error, asio::error::connection_refused);
  // The flag is cleared at the end of the posted work, so this shows that the close returned after
  // it and not while it was still running.
  EXPECT_FALSE(busy);
  task.ended.wait();
  server::stopServeTask(task);
}

TEST(ListenTest, AHeldPortCannotBeClaimedTwice) {
  auto first = server::listenOnLoopback(0);
  ASSERT_TRUE(first);
  std::uint16_t port = first->acceptor->local_endpoint().port();
  // The first listener is still in scope here and holds the port, so the second attempt must come
  // back empty.
  EXPECT_FALSE(server::listenOnLoopback(port));
}

TEST(ReadinessWaitTest, ThirtyProbesEachFailureFollowedByAPause) {
  int probes = 0;
  auto start = std::chrono::steady_clock::now();
  // The comma counts the probe and then gives false, so each probe fails and the wait runs through
  // all its attempts.
  EXPECT_FALSE(launch::waitUntilReady([&] { return ++probes, false; }, 10ms));
  EXPECT_EQ(probes, 30);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);  // 30 pauses, the last included
  probes = 0;
  // Succeeds on the third probe, after which no further one may be made.
  EXPECT_TRUE(launch::waitUntilReady([&] { return ++probes == 3; }, 1ms));
  EXPECT_EQ(probes, 3);
}

}  // namespace
