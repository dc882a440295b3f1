#pragma once
// Small loopback peers for tests: a server that answers every connection with
// fixed bytes (or never answers), and a raw client.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace test_support {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Accepts connections on 127.0.0.1 and, per connection, reads what arrives first
// and writes `reply` (nothing when `silent`), or what `respond` makes of what
// arrived, then holds the connection open until the peer closes or the server
// stops.
class CannedServer {
 public:
  using Responder = std::function<std::string(const std::string& request, std::uint16_t port)>;
  explicit CannedServer(std::string reply, bool silent = false)
      : CannedServer([reply = std::move(reply)](const std::string&, std::uint16_t) { return reply; }, silent) {}
  explicit CannedServer(Responder respond, bool silent = false)
      : acceptor_(context_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        respond_(std::move(respond)), silent_(silent) {
    thread_ = std::thread([this] { run(); });
  }
  ~CannedServer() {
    stopping_ = true;
    boost::system::error_code ignored;
    // Wake the accept call with a connection of our own.
    tcp::socket poke(context_);
    poke.connect(acceptor_.local_endpoint(), ignored);
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  int connections() const { return connections_; }

 private:
  void run() {
    std::vector<tcp::socket> held;
    while (!stopping_) {
      tcp::socket socket(context_);
      boost::system::error_code error;
      acceptor_.accept(socket, error);
      if (error || stopping_) break;
      ++connections_;
      char request[4096];
      std::size_t got = socket.read_some(asio::buffer(request), error);
      if (!silent_) asio::write(socket, asio::buffer(respond_(std::string(request, got), port())), error);
      held.push_back(std::move(socket));
    }
  }

  asio::io_context context_;
  tcp::acceptor acceptor_;
  Responder respond_;
  bool silent_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// A raw client on one loopback connection: bytes out, bytes back.
struct RawClient {
  asio::io_context context;
  tcp::socket socket{context};
  explicit RawClient(std::uint16_t port) { socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port)); }
  void send(const std::string& bytes) { asio::write(socket, asio::buffer(bytes)); }
  // Everything until the server closes the connection.
  std::string readToEnd() {
    std::string out;
    boost::system::error_code error;
    asio::read(socket, asio::dynamic_buffer(out), error);
    return out;
  }
  // Whatever one read returns: enough for a short reply.
  std::string readSome() {
    char buffer[8192];
    std::size_t n = socket.read_some(asio::buffer(buffer));
    return std::string(buffer, n);
  }
};

// An HTTP/1.1 reply with the given status and body, length declared.
inline std::string httpReply(int status, const std::string& body, const std::string& extra = "") {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n" + extra + "\r\n" + body;
}

}  // namespace test_support
