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

// The browser's answer to a relayed exchange, as it arrives: `request` is sent
// through `client` when the server first asks for the answer, which the service's
// status, the head above and as much of the body as the head needs (for
// sniffing, when no type was given) then make; the rest of the body follows as it
// comes. A failed exchange, or a status that cannot be relayed, is answered with
// the local error "internet_required" (502). A failure on the service's side
// cuts the body where it broke; the browser leaving before the body is all
// written abandons the client's exchange.
server::Answer relayAnswer(https::Client client, https::Request request);

}  // namespace relay
