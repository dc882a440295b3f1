#pragma once
// One request on one connection of the local server, as the handlers see it: the
// parsed header, the connection to answer on, and where the route table put it.
#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <array>
#include <functional>
#include <string>

#include "request_buffer.hpp"

namespace server {

namespace http = boost::beast::http;
using Reply = http::response<http::string_body>;

struct Exchange {
  boost::beast::tcp_stream& stream;
  RequestBuffer& buffer;
  // Header complete; the body, if any, is still unread.
  http::request_parser<http::empty_body>& parser;
  std::string path = {};      // percent-decoded, normalised request path
  std::string rawQuery = {};  // the query as sent, without "?"
  bool keepAlive = true;
  // Set by whatever leaves the connection unusable for another request.
  bool closeAfter = false;
  // Set by a handler that has read the whole body itself (taking `parser`'s
  // state with it), so the server has nothing left to skip.
  bool bodyRead = false;
  // Set once the first byte of a reply has been handed to the socket.
  bool replyStarted = false;

  const http::request<http::empty_body>& request() const { return parser.get(); }
  bool isHead() const { return request().method() == http::verb::head; }
};

using Handler = std::function<boost::asio::awaitable<void>(Exchange&)>;

// Sends all of `bytes` (kept alive by the caller), straight away when the socket
// takes them, as it mostly does, else waiting for room. False when the client
// went away.
boost::asio::awaitable<bool> sendBytes(Exchange& exchange, std::array<boost::asio::const_buffer, 2> bytes);

// Sends a reply whose body is complete: "Content-Length" declared, and for HEAD
// only the header. A failed write marks the connection for closing.
boost::asio::awaitable<void> sendReply(Exchange& exchange, Reply reply);

}  // namespace server
