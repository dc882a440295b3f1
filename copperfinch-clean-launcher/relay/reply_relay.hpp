#pragma once
// The browser's answer from the account service's reply: decided here, sent by
// the server as the body arrives.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string_view>

#include "https/client.hpp"
#include "server/answer.hpp"

namespace relay {

// True for a status the local server can send as a final reply.
bool isRelayableStatus(unsigned status);

// True for a status whose reply has no body (204, 304): nothing of it is read.
bool carriesNoBody(unsigned status);

// The head the browser gets: the service's status, its first non-empty
// "Content-Type" (or, for a body without one, a type sniffed from `bodyStart`,
// the body's first bytes) and "Cache-Control: no-store".
server::Reply relayedHead(const https::Reply& reply, std::string_view bodyStart);

// The length the service declared for the body, if it is a plain decimal
// number; the browser is then promised that length, else the body is chunked
// (or ends with the connection for an HTTP/1.0 browser).
std::optional<std::uint64_t> declaredLength(const https::Reply& reply);

// Reads as much of the body as the head needs (for sniffing, when no type was
// given), then answers with the head and a stream of the rest. A failure on the
// service's side cuts the body where it broke; the browser leaving before the
// body is all written abandons the client's exchange.
boost::asio::awaitable<server::Answer> relayReply(https::Client client, https::Reply reply);

}  // namespace relay
