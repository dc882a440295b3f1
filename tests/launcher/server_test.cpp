// The local server over real loopback sockets.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <fstream>

#include "health.hpp"
#include "launch.hpp"
#include "loopback_peer.hpp"
#include "server/local_server.hpp"
#include "server/routes.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Binds before it serves, so the port is known by the time the constructor returns. Tests declare
// it ahead of their clients, and since locals are destroyed in reverse order, client sockets are
// gone before the destructor waits for the server to end.
class RunningServer {
 public:
  explicit RunningServer(std::chrono::milliseconds headerTimeLimit = 10000ms) {
    // Port 0 lets the system pick a free port, so tests do not collide with each other or with a
    // server already running.
    auto listener = server::listenOnLoopback(0);
    EXPECT_TRUE(listener);
    // Read now, because the listener is moved into the task just below.
    port_ = listener->acceptor->local_endpoint().port();
    task_ = server::startServeTask({server::serverHandler("/nonexistent-web-root"), headerTimeLimit},
                                   std::move(*listener), "/nonexistent-dir/port", port_);
  }
  ~RunningServer() {
    // Closing comes first because the wait after it has no time limit: something must bring the
    // task to its end.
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
    // `Connection: close` makes the server end the connection, which is what lets readToEnd
    // return.
    client.send(method + " /__copperfinch_health?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    std::string reply = client.readToEnd();
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
    EXPECT_NE(reply.find("Content-Type: text/plain\r\n"), std::string::npos) << reply;
    // 33 is the length of the token, which the last check finds right after the blank line as the
    // whole body.
    EXPECT_NE(reply.find("Content-Length: 33\r\n"), std::string::npos) << reply;
    EXPECT_TRUE(reply.ends_with("\r\n\r\n" + std::string(health::kToken))) << reply;
  }
  EXPECT_TRUE(health::isOurServer(running.port()));
}

TEST(LocalServerTest, HeadGetsHeadersWithoutBody) {
  RunningServer running;
  Client client(running.port());
  client.send("HEAD /__copperfinch_health HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  std::string reply = client.readToEnd();
  // HEAD announces the length a GET would carry, yet the reply stops at the blank line.
  EXPECT_NE(reply.find("Content-Length: 33\r\n"), std::string::npos) << reply;
  EXPECT_TRUE(reply.ends_with("\r\n\r\n")) << reply;
}

TEST(LocalServerTest, ForeignHostIsMisdirected) {
  RunningServer running;
  Client client(running.port());
  // The path is the one that gets 200 elsewhere, so the Host alone turns this reply into 421.
  client.send("GET /__copperfinch_health HTTP/1.1\r\nHost: attacker.example:18820\r\nConnection: close\r\n\r\n");
  std::string reply = client.readToEnd();
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 421 ")) << reply;
  EXPECT_TRUE(reply.ends_with("\r\n\r\nmisdirected_request\n")) << reply;
}

TEST(LocalServerTest, KeepAliveCarriesSeveralRequestsAndSkipsUnreadBodies) {
  RunningServer running;
  Client client(running.port());
  // Both requests go out in one send. If the five body bytes were left in the stream, the second
  // request would begin with "helloGET".
  client.send("POST /__copperfinch_health HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\nhello"
              "GET /__copperfinch_health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  std::string replies = client.readToEnd();
  // The second search starts one past this position so that it cannot find the same token again.
  size_t first = replies.find(std::string(health::kToken));
  ASSERT_NE(first, std::string::npos) << replies;
  EXPECT_NE(replies.find(std::string(health::kToken), first + 1), std::string::npos) << replies;
}

TEST(LocalServerTest, MalformedRequestGets400AndClose) {
  RunningServer running;
  Client client(running.port());
  // `%zz` is no valid percent escape. The client does not ask for a close, so readToEnd returns
  // only if the server closes by itself.
  client.send("GET /bad%zz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  std::string reply = client.readToEnd();
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 400 ")) << reply;
}

TEST(LocalServerTest, OverlongHeaderFieldGets431AndTheServerGoesOn) {
  RunningServer running;
  // With "bytes=" in front, the shortest value is 65534 + 6 = 65540 characters, just over the
  // 65535 a 16-bit length can hold; the others are far beyond it.
  for (std::size_t length : {65534u, 70000u, 300000u}) {
    Client client(running.port());
    SCOPED_TRACE(length);
    client.send("GET /__copperfinch_health HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=" + std::string(length, '1') +
                "\r\n\r\n");
    std::string reply = client.readToEnd();
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 431 ")) << length;
    EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos) << length;
  }
  EXPECT_TRUE(health::isOurServer(running.port()));
  SCOPED_TRACE("body");
  Client body(running.port());  // a long line in a body is no header field
  body.send("POST /__copperfinch_health HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 70000\r\n"
            "Connection: close\r\n\r\n" + std::string(70000, 'b'));
  EXPECT_TRUE(body.readToEnd().starts_with("HTTP/1.1 200 OK\r\n"));
}

// Written straight away while the socket takes them, the bytes must still all
// arrive, in order, when it fills and the send has to wait.
TEST(SendBytesTest, AFullSocketMakesTheSendWaitAndCarryOn) {
  asio::io_context context;
  tcp::acceptor acceptor(context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  tcp::socket client(context, tcp::v4());
  // Small buffers at both ends keep the system from swallowing the whole body at once. The receive
  // size is set before connecting, so it applies from the handshake on.
  client.set_option(asio::socket_base::receive_buffer_size(4096));
  client.connect(acceptor.local_endpoint());
  tcp::socket accepted = acceptor.accept();
  accepted.set_option(asio::socket_base::send_buffer_size(4096));
  // A full socket must report that it would block; a blocking write would stall the one thread
  // that runs the context.
  accepted.non_blocking(true);
  boost::beast::tcp_stream stream(std::move(accepted));
  boost::beast::flat_buffer buffer;
  server::http::request_parser<server::http::empty_body> parser;
  server::Exchange exchange{.stream = stream, .buffer = buffer, .parser = parser};

  std::string head = "head:";
  std::string body(8 << 20, '\0');
  // The pattern repeats every 23 bytes, which divides no power of two. A lost 4096-byte block
  // shifts the letters by 4096 % 23 = 2, so the comparison notices it.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 23);
  bool sent = false;
  // Nothing runs until context.run(), and that returns only once the coroutine is done, so its
  // references to the locals stay valid.
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        sent = co_await server::sendBytes(exchange, {asio::buffer(head), asio::buffer(body)});
        // Gives the reader its end of file. The socket itself stays open until the test ends, so
        // without this the read and the join would never finish.
        stream.socket().shutdown(tcp::socket::shutdown_send);
      },
      asio::detached);
  std::string received;
  std::thread reader([&] {
    std::this_thread::sleep_for(200ms);  // the socket fills up meanwhile
    // The read ends with an end-of-file error. Taken here, it does not throw, which in this thread
    // would end the program.
    boost::system::error_code error;
    asio::read(client, asio::dynamic_buffer(received), error);
  });
  context.run();
  reader.join();
  EXPECT_TRUE(sent);
  EXPECT_EQ(received.size(), head.size() + body.size());
  // Compared inside EXPECT_TRUE so that a failure does not print megabytes of text.
  EXPECT_TRUE(received == head + body);
}

TEST(LocalServerTest, IncompleteFirstHeaderIsClosedAfterTheLimit) {
  RunningServer running(300ms);
  Client client(running.port());
  auto start = std::chrono::steady_clock::now();
  client.send("GET /__copperfinch_health HTTP/1.1\r\nHost: 127");
  EXPECT_EQ(client.readToEnd(), "");  // closed without a reply
  // The connection is made before `start` is taken, so the limit may already be running; 250 ms
  // leaves room for that.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
}

TEST(LocalServerTest, IdleKeptAliveConnectionIsNotTimedUntilTheNextRequestBegins) {
  RunningServer running(300ms);
  Client client(running.port());
  client.send("GET /__copperfinch_health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  // The connection stays open after this reply, so reading to the end would not return here.
  EXPECT_NE(client.readSome().find(std::string(health::kToken)), std::string::npos);
  std::this_thread::sleep_for(700ms);  // idle well beyond the header limit
  client.send("GET /__copperfinch_health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_NE(client.readToEnd().find(std::string(health::kToken)), std::string::npos);

  Client slow(running.port());
  slow.send("GET /__copperfinch_health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  slow.readSome();
  // Longer than the limit on purpose. Were idle time counted, the connection would already be
  // closed and the wait measured below would be near zero.
  std::this_thread::sleep_for(400ms);
  auto start = std::chrono::steady_clock::now();
  slow.send("GET /__copperfinch_health HTTP/1.1\r\n");  // a second request starts but never ends
  EXPECT_EQ(slow.readToEnd(), "");
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 250ms);
  EXPECT_LT(waited, 2000ms);
}

TEST(ServeTaskTest, EndingRemovesOnlyAPortFileNamingItsOwnPort) {
  std::string dir = ::testing::TempDir();
  // "OWN" stands for the port the system picks. The second case shows that surrounding whitespace
  // does not matter, the third that a file naming another port is kept.
  for (auto [content, kept] : {std::pair<std::string, bool>{"OWN", false}, {" OWN\r\n", false}, {"1", true}}) {
    auto listener = server::listenOnLoopback(0);
    ASSERT_TRUE(listener);
    std::uint16_t port = listener->acceptor->local_endpoint().port();
    std::string portFile = dir + "/serve-task-port.txt";
    std::string text = content;
    if (auto own = text.find("OWN"); own != std::string::npos) text.replace(own, 3, std::to_string(port));
    // The temporary stream closes at the end of this statement, so the text is written before the
    // task starts. Binary mode keeps `\r\n` as it is on every platform.
    std::ofstream(portFile, std::ios::binary) << text;
    server::ServeTask task = server::startServeTask({server::serverHandler("/none"), 10000ms},
                                                    std::move(*listener), portFile, port);
    server::closeListeningSocket(task);
    task.ended.wait();
    server::stopServeTask(task);
    // A freshly opened stream is good only if the file could be opened, so this tells whether it
    // still exists.
    EXPECT_EQ(std::ifstream(portFile).good(), kept) << text;
    std::remove(portFile.c_str());
  }
}

TEST(ListenTest, AHeldPortCannotBeClaimedTwice) {
  auto first = server::listenOnLoopback(0);
  ASSERT_TRUE(first);
  std::uint16_t port = first->acceptor->local_endpoint().port();
  // `first` is still in scope and holds the port, so the second claim must come back empty.
  EXPECT_FALSE(server::listenOnLoopback(port));
}

TEST(ReadinessWaitTest, ThirtyProbesEachFailureFollowedByAPause) {
  int probes = 0;
  auto start = std::chrono::steady_clock::now();
  // The comma counts the probe and then yields false, so each one fails.
  EXPECT_FALSE(launch::waitUntilReady([&] { return ++probes, false; }, 10ms));
  EXPECT_EQ(probes, 30);
  // 30 × 10 ms = 300 ms; without a pause after the last failure, 290 ms would be enough.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);  // 30 pauses, the last included
  probes = 0;
  EXPECT_TRUE(launch::waitUntilReady([&] { return ++probes == 3; }, 1ms));
  // Success on the third probe ends the wait at once, with no further probes.
  EXPECT_EQ(probes, 3);
}

}  // namespace
