#pragma once
// The HTTPS client of the launcher. A client is set up for one exchange with its
// overall time limit; every client sends through the process's one connection
// pool. The limit covers connecting, TLS, every redirect, sending, the reply
// head and reading the body. Redirects are followed, gzip bodies decoded while
// read, cookies never kept, and HTTPS_PROXY / NO_PROXY read once, at the first
// request of the process.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "request.hpp"

namespace https {

// Connecting and the TLS handshake must be done within this, inside the limit.
inline constexpr std::chrono::seconds kHandshakeLimit{10};

struct ClientState;
struct Client {
  std::shared_ptr<ClientState> state;
};

// A client whose exchange ends, at the latest, `limit` after its request is sent.
// Its callbacks resume on `executor`, and all calls on it come from there.
Client makeClient(boost::asio::any_io_executor executor, std::chrono::milliseconds limit);

// The final reply's head. A gzip body has lost "Content-Encoding" and
// "Content-Length" here, since readBody gives it decoded.
struct Reply {
  unsigned status = 0;
  Headers headers;
  std::string protocol;
};

// Starts the transport, which the first exchange of the process would otherwise
// do: a caller that must not wait that long calls it where waiting does no harm.
void prepare();

// Sends the request, following redirects; nothing when the exchange failed (no
// connection, TLS, proxy, time limit, too many redirects, or abandoned).
// "Accept-Encoding: gzip" is added unless the request carries "Range".
boost::asio::awaitable<std::optional<Reply>> send(Client& client, Request request);

struct BodyPiece {
  std::string bytes;
  bool failed = false;  // empty and not failed: the body has ended
};
// The next piece of the final reply's body, as it arrives.
boost::asio::awaitable<BodyPiece> readBody(Client& client);

// Ends the exchange at once, the body unread; what is waiting fails. Also what
// happens when the last copy of a client goes away.
void abandon(Client& client);

}  // namespace https
