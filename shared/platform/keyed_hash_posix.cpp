// HMAC-SHA-256 by OpenSSL's libcrypto.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "keyed_hash.hpp"

namespace platform {

std::optional<Sha256Digest> hmacSha256(std::string_view key, std::string_view message) {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest.data(),
           &length) == nullptr ||
      length != digest.size())
    return std::nullopt;
  return digest;
}

}  // namespace platform
