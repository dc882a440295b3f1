#include "white_space.hpp"

#include <cstdint>

namespace {

bool isWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Every White_Space character fits in three UTF-8 bytes, so only those forms are decoded.
size_t leadingSpaceLength(std::string_view s) {
  auto byte = [&](size_t i) { return static_cast<std::uint8_t>(s[i]); };
  if (s.empty()) return 0;
  if (byte(0) < 0x80) return isWhiteSpace(byte(0)) ? 1 : 0;
  if (s.size() >= 2 && (byte(0) & 0xE0) == 0xC0 && (byte(1) & 0xC0) == 0x80) {
    char32_t c = ((byte(0) & 0x1Fu) << 6) | (byte(1) & 0x3Fu);
    return c >= 0x80 && isWhiteSpace(c) ? 2 : 0;
  }
  if (s.size() >= 3 && (byte(0) & 0xF0) == 0xE0 && (byte(1) & 0xC0) == 0x80 &&
      (byte(2) & 0xC0) == 0x80) {
    char32_t c = ((byte(0) & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
    return c >= 0x800 && isWhiteSpace(c) ? 3 : 0;
  }
  return 0;
}

size_t trailingSpaceLength(std::string_view s) {
  for (size_t length = 1; length <= 3 && length <= s.size(); ++length) {
    if (leadingSpaceLength(s.substr(s.size() - length)) == length) return length;
  }
  return 0;
}

}  // namespace

std::string_view trimWhiteSpace(std::string_view text) {
  while (size_t n = leadingSpaceLength(text)) text.remove_prefix(n);
  while (size_t n = trailingSpaceLength(text)) text.remove_suffix(n);
  return text;
}
