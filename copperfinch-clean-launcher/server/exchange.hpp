#pragma once
// One request on one connection of the local server, as the handlers see it: the
// parsed header, the connection to answer on, and where the route table put it.
// Whether the connection carries another request is the server's decision;
// handlers read the body and ask for the connection's end only through the
// functions below.
#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace server {

namespace http = boost::beast::http;
using Reply = http::response<http::string_body>;

// The server's own record of the connection: its buffer, the request's parser
// and what has become of the body and the reply (server/connection.hpp).
struct Connection;

struct Exchange {
  boost::beast::tcp_stream& stream;
  Connection& connection;
  std::string path = {};      // percent-decoded, normalised request path
  std::string rawQuery = {};  // the query as sent, without "?"

  const http::request<http::empty_body>& request() const;
  bool isHead() const { return request().method() == http::verb::head; }
};

using Handler = std::function<boost::asio::awaitable<void>(Exchange&)>;

// Sends all of `bytes` (kept alive by the caller), straight away when the socket
// takes them, as it mostly does, else waiting for room. False when the client
// went away; the connection then ends after this exchange.
boost::asio::awaitable<bool> sendBytes(Exchange& exchange, std::array<boost::asio::const_buffer, 2> bytes);

// Sends a reply whose body is complete: "Content-Length" declared, and for HEAD
// only the header. A failed write ends the connection.
boost::asio::awaitable<void> sendReply(Exchange& exchange, Reply reply);

// The connection ends once this exchange is over: for a reply that could not be
// sent whole, or whose end only the close can tell, or request bytes a handler
// means to leave unread.
void endAfterReply(Exchange& exchange);

// True once the connection is to end after this exchange, whoever decided it.
bool endsAfterReply(const Exchange& exchange);

// True while request body bytes are still to be read from the client.
bool bodyPending(const Exchange& exchange);

// The request body, read whole into memory as it arrives (never reserved by the
// declared length), or why not. Any failure ends the connection after the reply.
enum class BodyFailure { none, tooLarge, malformed, clientGone };
struct RequestBody {
  std::string bytes;
  BodyFailure failure = BodyFailure::none;
};
boost::asio::awaitable<RequestBody> readBody(Exchange& exchange, std::uint64_t limit);

}  // namespace server
