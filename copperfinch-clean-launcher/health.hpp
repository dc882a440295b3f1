#pragma once
// The health protocol: how a launcher recognises a local server of its own, one
// started by the same user on this computer.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/answer.hpp"
#include "server/handler.hpp"

namespace health {

inline constexpr std::string_view kToken = "copperfinch-clean-health-7Qm2Xv9K";
static_assert(kToken.size() == 33);

// The user's secret, kept in the state directory. Any program of any user can
// send the token; only an instance started by this user can prove that it holds
// the key: it answers a probe's fresh challenge with a keyed hash of it and of the
// port the challenge arrived on. The key itself never crosses the socket.
struct Key {
  std::array<unsigned char, 32> bytes{};
};

// The key in the file, made there on first use, readable by the user alone. When
// it can be neither read nor made, a key of this process's own: its instance then
// proves itself to this launcher only, and the next launch starts another.
Key loadKey(const std::string& path);

inline constexpr std::string_view kChallengeField = "X-Copperfinch-Health-Challenge";
inline constexpr std::string_view kProofField = "X-Copperfinch-Health-Proof";

// A fresh challenge: 32 lower-case hexadecimal digits from the system's random
// source; nothing when the source fails.
std::optional<std::string> makeChallenge();

// The proof for a challenge that arrived on a port: HMAC-SHA-256 of both under the
// key, as 64 lower-case hexadecimal digits. Nothing for a challenge that is not
// one makeChallenge gives, or when the hash fails.
std::optional<std::string> proofFor(const Key& key, std::int64_t port, std::string_view challenge);

// True when `proof` is the proof for the challenge on the port; the comparison
// takes the same time wherever the two differ.
bool isValidProof(const Key& key, std::int64_t port, std::string_view challenge, std::string_view proof);

// The health route: the token as a plain-text body, whatever the request, and the
// proof for a challenge the request carries. Light work: it answers on the
// serving thread, however busy the rest of the server.
server::Handler healthRoute(const Key& key);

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

// What the last reply to a health request said: the first 128 bytes of its body
// and its first proof field. Both empty when no reply came.
struct HealthAnswer {
  std::string bodyStart;
  std::string proof;
};

// Asks 127.0.0.1:port for the health route with the challenge, redirects
// followed, all within 900 ms whatever a redirect names. The last reply counts,
// whatever its status, length or transfer coding and whatever interim replies
// came before it; a header over 1 MiB counts as a failure.
HealthAnswer askHealth(std::int64_t port, std::string_view challenge);

// True when the server on 127.0.0.1:port answers a fresh challenge with the token
// and with the proof under this user's key.
bool isOurServer(std::int64_t port, const Key& key);

// The port of a healthy instance of this user named by the port file, or 0; a
// port file that names none is removed (a FIFO, device or directory there, or a
// file too long to name a port, names none), one that cannot be opened is left
// alone.
std::int64_t findExistingPort(const std::string& portFilePath, const Key& key);

}  // namespace health
