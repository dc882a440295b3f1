// HMAC-SHA-256 by the system's cryptography (CNG).
#include <windows.h>
#include <bcrypt.h>

#include "keyed_hash.hpp"

namespace platform {
namespace {

struct Algorithm {
  BCRYPT_ALG_HANDLE handle = nullptr;
  Algorithm() { BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG); }
  ~Algorithm() {
    if (handle != nullptr) BCryptCloseAlgorithmProvider(handle, 0);
  }
};

struct Hash {
  BCRYPT_HASH_HANDLE handle = nullptr;
  ~Hash() {
    if (handle != nullptr) BCryptDestroyHash(handle);
  }
};

PUCHAR bytesOf(std::string_view text) { return reinterpret_cast<PUCHAR>(const_cast<char*>(text.data())); }

}  // namespace

std::optional<Sha256Digest> hmacSha256(std::string_view key, std::string_view message) {
  Algorithm algorithm;
  if (algorithm.handle == nullptr) return std::nullopt;
  Hash hash;
  Sha256Digest digest{};
  if (!BCRYPT_SUCCESS(BCryptCreateHash(algorithm.handle, &hash.handle, nullptr, 0, bytesOf(key),
                                       static_cast<ULONG>(key.size()), 0)) ||
      !BCRYPT_SUCCESS(BCryptHashData(hash.handle, bytesOf(message), static_cast<ULONG>(message.size()), 0)) ||
      !BCRYPT_SUCCESS(BCryptFinishHash(hash.handle, digest.data(), static_cast<ULONG>(digest.size()), 0)))
    return std::nullopt;
  return digest;
}

}  // namespace platform
