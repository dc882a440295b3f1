#pragma once
// Bytes as lower-case hexadecimal digits, two to a byte.
#include <cstddef>
#include <string>
#include <string_view>

namespace hex_text {

inline constexpr std::string_view kLowerDigits = "0123456789abcdef";

inline std::string lowerHex(const unsigned char* bytes, std::size_t size) {
  std::string text;
  text.reserve(2 * size);
  for (std::size_t i = 0; i < size; ++i) {
    text += kLowerDigits[bytes[i] >> 4];
    text += kLowerDigits[bytes[i] & 15];
  }
  return text;
}

// True when every character is one of the digits lowerHex writes.
inline bool isLowerHex(std::string_view text) {
  return text.find_first_not_of(kLowerDigits) == std::string_view::npos;
}

}  // namespace hex_text
