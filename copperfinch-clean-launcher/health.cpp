/*
 * Tells whether the port named in a port file belongs to a running instance that holds the same
 * key. Both sides start from the key that loadKey returns. The server side, healthRoute, answers a
 * challenge through proofFor; the launcher side, findExistingPort, goes through isOurServer, which
 * sends a fresh challenge and has isValidProof compute the same proof again for comparison. A
 * failure on the way counts as "not ours".
 */
#include "health.hpp"

#include <algorithm>

#include "hex_text.hpp"
#include "platform/file_system.hpp"
#include "platform/keyed_hash.hpp"
#include "platform/random.hpp"
#include "port_file.hpp"
#include "white_space.hpp"

namespace health {
namespace {

constexpr std::size_t kChallengeBytes = 16;
constexpr std::size_t kKeyBytes = sizeof(Key::bytes);
// Names what the keyed hash is for, so that it proves nothing else.
constexpr std::string_view kProofPurpose = "copperfinch-clean health proof\n";

bool isChallenge(std::string_view text) {
  // Two digits stand for each byte, so 16 bytes make exactly 32 digits; upper-case digits are
  // refused.
  return text.size() == 2 * kChallengeBytes && hex_text::isLowerHex(text);
}

std::string_view keyText(const Key& key) {
  return {reinterpret_cast<const char*>(key.bytes.data()), key.bytes.size()};
}

std::optional<Key> keyIn(const platform::SmallFile& file) {
  // The exact size is required, as the copy below fills a fixed array and must neither overrun it
  // nor leave part of it unset.
  if (!file.fits || file.bytes.size() != kKeyBytes) return std::nullopt;
  Key key;
  std::copy(file.bytes.begin(), file.bytes.end(), key.bytes.begin());
  return key;
}

std::optional<Key> randomKey() {
  Key key;
  if (!platform::randomBytes(key.bytes.data(), key.bytes.size())) return std::nullopt;
  return key;
}

}  // namespace

Key loadKey(const std::string& path) {
  platform::SmallFile file = platform::readSmallFile(path, kKeyBytes);
  // Removal is tied to the identity of the file just read, so a key that another launcher has put
  // there since is kept.
  if (std::optional<Key> kept = keyIn(file)) return *kept;
  // Not a key: what a crash while it was made may leave. A new one takes its place.
  if (file.opened) platform::removeFileIfSame(path, file.identity);
  std::optional<Key> fresh = randomKey();
  // Without the random source no challenge can be made either: nothing is proven.
  if (!fresh) return Key{};
  if (platform::createPrivateFile(path, keyText(*fresh))) return *fresh;
  // A launcher started at the same moment made it first.
  if (std::optional<Key> theirs = keyIn(platform::readSmallFile(path, kKeyBytes))) return *theirs;
  // The key could be neither stored nor read back, so it lives only as long as this process.
  return *fresh;
}

std::optional<std::string> makeChallenge() {
  std::array<unsigned char, kChallengeBytes> bytes{};
  if (!platform::randomBytes(bytes.data(), bytes.size())) return std::nullopt;
  return hex_text::lowerHex(bytes.data(), bytes.size());
}

std::optional<std::string> proofFor(const Key& key, std::int64_t port, std::string_view challenge) {
  if (!isChallenge(challenge)) return std::nullopt;
  // For port 8080 the message is the purpose line, then "8080" on its own line, then the 32
  // digits. The newline ends the port, whose length varies, so different pairs of port and
  // challenge never give the same message.
  std::string message = std::string(kProofPurpose) + std::to_string(port) + "\n" + std::string(challenge);
  std::optional<platform::Sha256Digest> digest = platform::hmacSha256(keyText(key), message);
  if (!digest) return std::nullopt;
  return hex_text::lowerHex(digest->data(), digest->size());
}

bool isValidProof(const Key& key, std::int64_t port, std::string_view challenge, std::string_view proof) {
  std::optional<std::string> expected = proofFor(key, port, challenge);
  // Equal lengths keep the index below within both texts.
  if (!expected || proof.size() != expected->size()) return false;
  // Collects differing bits from every position instead of stopping at the first mismatch, which
  // would reveal through timing how much of the proof was right.
  unsigned char difference = 0;
  for (std::size_t i = 0; i < proof.size(); ++i)
    difference |= static_cast<unsigned char>(proof[i] ^ (*expected)[i]);
  return difference == 0;
}

server::Handler healthRoute(const Key& key) {
  // The key is captured by value, so the handler does not depend on the caller's object staying
  // alive.
  return server::servingHandler([key](const server::Exchange& exchange) {
    server::Answer answer;
    answer.reply.set(server::http::field::content_type, "text/plain");
    answer.reply.body().assign(kToken);
    const server::Request& request = exchange.request();
    auto challenge = request.find(kChallengeField);
    if (challenge != request.end()) {
      std::string_view text(challenge->value().data(), challenge->value().size());
      // The port comes from the connection, not from the request's text. A malformed challenge
      // still gets the token, only without a proof.
      if (std::optional<std::string> proof = proofFor(key, server::localPort(exchange), text))
        answer.reply.set(kProofField, *proof);
    }
    return answer;
  });
}

bool isHealthyBody(std::string_view firstBytes) {
  // The cut comes before the trim: the token's 33 characters leave room for 95 of white space
  // within the 128.
  return trimWhiteSpace(firstBytes.substr(0, 128)) == kToken;
}

bool isOurServer(std::int64_t port, const Key& key) {
  std::optional<std::string> challenge = makeChallenge();
  if (!challenge) return false;
  HealthAnswer answer = askHealth(port, *challenge);
  return isHealthyBody(answer.bodyStart) && isValidProof(key, port, *challenge, answer.proof);
}

std::int64_t findExistingPort(const std::string& portFilePath, const Key& key) {
  platform::SmallFile file = port_file::read(portFilePath);
  if (!file.opened) return 0;
  // A file too long to be a port file counts as port 0, which skips the probe and leads to the
  // removal below.
  std::int64_t port = file.fits ? port_file::parse(file.bytes) : 0;
  if (port > 0 && isOurServer(port, key)) return port;
  // A launcher started meanwhile may have written a port file of its own: not this one.
  platform::removeFileIfSame(portFilePath, file.identity);
  return 0;
}

}  // namespace health
