#pragma once
// Health answers for the probe's tests: replies that carry the proof for the
// challenge a request brings, as an instance holding a key would send them.
#include <atomic>
#include <string>

#include "health.hpp"
#include "loopback_peer.hpp"

namespace test_support {

inline const health::Key kTestKey{{0x5a, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a,
                                   0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15,
                                   0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f}};

// The challenge field's value in a request's bytes, or "".
inline std::string challengeIn(const std::string& request) {
  std::string name = std::string("\r\n") + std::string(health::kChallengeField) + ": ";
  std::size_t at = request.find(name);
  if (at == std::string::npos) return "";
  at += name.size();
  return request.substr(at, request.find("\r\n", at) - at);
}

// A reply of the status and body with the proof under `key` for the port the
// request came to, or for `provedPort` once that is set (a server that a redirect
// leads to proves the port the probe first asked).
inline CannedServer::Responder provingReply(const health::Key& key, int status = 200,
                                            std::string body = std::string(health::kToken),
                                            const std::atomic<std::uint16_t>* provedPort = nullptr) {
  return [key, status, body, provedPort](const std::string& request, std::uint16_t port) {
    std::uint16_t proved = provedPort != nullptr ? provedPort->load() : port;
    std::string proof = health::proofFor(key, proved, challengeIn(request)).value_or("none");
    return httpReply(status, body, std::string(health::kProofField) + ": " + proof + "\r\n");
  };
}

}  // namespace test_support
