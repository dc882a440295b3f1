// HMAC-SHA-256 by Nettle, a small library with no start-up of its own.
#include <nettle/hmac.h>

#include "keyed_hash.hpp"

namespace platform {

std::optional<Sha256Digest> hmacSha256(std::string_view key, std::string_view message) {
  hmac_sha256_ctx context;
  hmac_sha256_set_key(&context, key.size(), reinterpret_cast<const std::uint8_t*>(key.data()));
  hmac_sha256_update(&context, message.size(), reinterpret_cast<const std::uint8_t*>(message.data()));
  Sha256Digest digest{};
  hmac_sha256_digest(&context, digest.size(), digest.data());
  return digest;
}

}  // namespace platform
