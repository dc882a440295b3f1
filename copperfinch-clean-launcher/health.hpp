#pragma once
// The health protocol: how a launcher recognises a local server of its own.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/answer.hpp"

namespace health {

inline constexpr std::string_view kToken = "copperfinch-clean-health-7Qm2Xv9K";
static_assert(kToken.size() == 33);

// The health route: the token as a plain-text body, whatever the request. Light
// work: it answers on the serving thread, however busy the rest of the server.
server::Answer serveHealth(const server::Exchange& exchange);

// True when a reply body's first bytes (at most 128 are read) are the token,
// white space around it allowed.
bool isHealthyBody(std::string_view firstBytes);

// A plain-http address the probe can reach: host, port and request target.
struct HttpAddress {
  std::string host;
  std::uint16_t port = 80;
  std::string target = "/";
};
// Where a redirect's Location leads from `from`, resolved as RFC 3986 says;
// nothing for a scheme other than http, a malformed address, or a location that
// names only the address it answered (empty or a bare fragment).
std::optional<HttpAddress> redirectTarget(const HttpAddress& from, std::string_view location);

// Asks 127.0.0.1:port for the health route, redirects followed, all within 900 ms
// whatever a redirect names. The first 128 bytes of the last reply's body decide,
// whatever its status, length or transfer coding and whatever interim replies
// came before it; a header over 1 MiB counts as a failure.
bool isOurServer(std::int64_t port);

// The port of a healthy instance named by the port file, or 0; a port file that
// names none is removed (a FIFO, device or directory there, or a file too long to
// name a port, names none), one that cannot be opened is left alone.
std::int64_t findExistingPort(const std::string& portFilePath);

}  // namespace health
