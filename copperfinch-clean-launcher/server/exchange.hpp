#pragma once
// One request on one connection of the local server, as the handlers see it: the
// parsed header and where the route table put it. A handler reads the body and
// asks for the connection's end only through the functions below, and answers
// with an `Answer` (answer.hpp) that the server sends; it never sees the socket.
#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace server {

namespace http = boost::beast::http;
using Reply = http::response<http::string_body>;
using Request = http::request<http::empty_body>;

// The server's own record of the connection: its socket, buffer, the request's
// parser and what has become of the body and the reply (server/connection.hpp).
struct Connection;

struct Exchange {
  Connection& connection;
  std::string path = {};      // percent-decoded, normalised request path
  std::string rawQuery = {};  // the query as sent, without "?"

  const Request& request() const;
  bool isHead() const { return request().method() == http::verb::head; }
};

// The port of the local server's socket that the request arrived on; 0 when the
// socket can no longer tell.
std::uint16_t localPort(const Exchange& exchange);

// The connection ends once this exchange is over: for request bytes a handler
// means to leave unread, or an answer whose end only the close can tell.
void endAfterReply(Exchange& exchange);

// True once the connection is to end after this exchange, whoever decided it.
bool endsAfterReply(const Exchange& exchange);

// True while request body bytes are still to be read from the client.
bool bodyPending(const Exchange& exchange);

// The request body, read whole into memory as it arrives (never reserved by the
// declared length), or why not. Any failure ends the connection after the reply.
// It is kept in the pieces it was read into, so that a large body costs the
// serving thread no copies of what it already holds: `joinBody` makes it one
// text where it is parsed.
enum class BodyFailure { none, tooLarge, malformed, clientGone };
struct RequestBody {
  std::vector<std::string> pieces;
  BodyFailure failure = BodyFailure::none;
};
boost::asio::awaitable<RequestBody> readBody(Exchange& exchange, std::uint64_t limit);
std::size_t bodySize(const RequestBody& body);
std::string joinBody(RequestBody body);

// Runs `work` on the work pool, where it may wait or take long without holding
// up other connections, and resumes the exchange when it is done; the browser is
// watched meanwhile. False when the browser left before the work began: it then
// never runs. What `work` throws is thrown here.
boost::asio::awaitable<bool> runOnPool(Exchange& exchange, std::function<void()> work);

}  // namespace server
