#pragma once
// A keyed hash from the system's cryptography: HMAC-SHA-256.
#include <array>
#include <optional>
#include <string_view>

namespace platform {

using Sha256Digest = std::array<unsigned char, 32>;

// HMAC-SHA-256 of the message under the key; nothing when the system refuses.
std::optional<Sha256Digest> hmacSha256(std::string_view key, std::string_view message);

}  // namespace platform
