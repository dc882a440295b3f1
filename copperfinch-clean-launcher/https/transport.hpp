#pragma once
// One exchange on the wire: a single request and its reply, no redirects, no
// decoding. Each platform has its own file behind this interface (libcurl,
// WinHTTP); what the client makes of the exchanges is written once, above it.
//
// Callbacks run on a thread of the transport's own, exactly once each; callers
// move them to where they need them. Every function may be called from any thread.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "headers.hpp"
#include "http_text/url.hpp"

namespace https::transport {

struct Wire;  // one exchange in flight; defined by each transport
using WirePtr = std::shared_ptr<Wire>;

struct WireRequest {
  std::string method;
  http_text::Url url;
  Headers headers;
  // Sent with its length declared, also when empty for POST; shared, as a
  // redirect that keeps the body sends the same bytes again.
  std::shared_ptr<const std::string> body;
  std::optional<std::string> proxy;  // proxy address, or a direct connection
  std::chrono::milliseconds timeLimit{0};  // for the whole exchange, body included
  std::chrono::milliseconds handshakeLimit{0};  // for connecting and TLS
};

struct WireHead {
  unsigned status = 0;  // of the final reply; interim 1xx replies are skipped
  Headers headers;
  std::string protocol;  // "HTTP/2", "HTTP/1.1", ...
};

// A piece of the raw reply body. Empty and not failed: the body has ended.
struct WirePiece {
  std::string bytes;
  bool failed = false;
};

// Starts what every exchange needs, once per process: with libcurl, loading it
// and its TLS library (docs/decisions/https-transports.md); with WinHTTP, the
// direct session and the handshake watch. Later calls return at once; `open`
// does the same when it has not been done.
void prepare();

// Sends the request through the process's one connection pool. `onHead` gets the
// reply head, or nothing when the exchange failed before it.
WirePtr open(WireRequest request, std::function<void(std::optional<WireHead>)> onHead);

// Asks for the next piece of the body; only after a head, one read at a time.
// The transport reads from the network only while a read is waiting, so a slow
// reader holds the body back instead of piling it up.
void read(const WirePtr& wire, std::function<void(WirePiece)> onPiece);

// Ends the exchange at once: the connection is closed unless the reply was
// complete, and a waiting callback gets a failure. Repeating it does nothing.
void abandon(const WirePtr& wire);

}  // namespace https::transport
