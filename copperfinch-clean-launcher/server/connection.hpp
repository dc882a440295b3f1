#pragma once
// What the server keeps of a connection while a handler answers one request on
// it. Only the server's own files include this: a handler changes it solely
// through the functions of exchange.hpp.
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>

#include "exchange.hpp"
#include "request_buffer.hpp"

namespace server {

class WorkPool;  // where work that may wait runs (work_pool.hpp)

enum class BodyState {
  unread,  // as the header left it; the parser knows whether any body follows
  read,    // a handler read it whole
  broken,  // a handler's read failed part-way: the stream's place is lost
};

struct Connection {
  boost::beast::tcp_stream& stream;
  RequestBuffer& buffer;
  // Header complete; the body, if any, is still unread.
  http::request_parser<http::empty_body>& parser;
  WorkPool* pool = nullptr;  // none: such work runs in place
  bool keepAlive = true;    // as the request asked
  bool closeAfter = false;  // set by whatever leaves the connection unusable
  BodyState body = BodyState::unread;
  bool replyStarted = false;  // the first byte of a reply went to the socket
};

// The connection may carry another request once this exchange is over.
inline bool keepsConnection(const Connection& connection) {
  return connection.keepAlive && !connection.closeAfter;
}

}  // namespace server
