#pragma once
// Hands the account service's reply to the browser as it arrives.
#include <boost/asio/awaitable.hpp>

#include "https/client.hpp"
#include "server/exchange.hpp"

namespace relay {

// How far a relay got. Once every byte the browser was promised is written, the
// browser closing its connection is no reason to abandon the service's exchange
// (which would cost the pooled connection).
struct RelayProgress {
  bool delivered = false;
};

// True for a status the local server can send as a final reply.
bool isRelayableStatus(unsigned status);

// Sends the reply's status, its first non-empty "Content-Type" (or, for a body
// without one, a type sniffed from its first 512 bytes) and "Cache-Control:
// no-store", then copies the body piece by piece. A failure on either side ends
// the copy; the browser's connection is then closed where the copy stopped.
// `chunksAllowed` tells whether the browser's request was HTTP/1.1 or later,
// as read before its header parser was given up to the body.
boost::asio::awaitable<void> relayReply(server::Exchange& exchange, https::Client& client, const https::Reply& reply,
                                        bool chunksAllowed, RelayProgress& progress);

}  // namespace relay
