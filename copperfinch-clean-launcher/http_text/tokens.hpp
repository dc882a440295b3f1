#pragma once
// Small pieces of HTTP's text grammar (RFC 9110, section 5.6), shared by the
// header parsers on both sides of the launcher. ASCII only: header text is never
// folded by locale.
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

namespace http_text {

// Optional white space between header elements: space and horizontal tab.
constexpr bool isBlank(char c) { return c == ' ' || c == '\t'; }

// A token character of RFC 9110, section 5.6.2.
constexpr bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

inline void skipBlanks(std::string_view& text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
}

// Takes the longest run of token characters from the front of `text`.
inline std::string_view takeToken(std::string_view& text) {
  std::size_t length = 0;
  while (length < text.size() && isTokenChar(text[length])) ++length;
  std::string_view token = text.substr(0, length);
  text.remove_prefix(length);
  return token;
}

inline std::string_view trimBlanks(std::string_view text) {
  skipBlanks(text);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// A number as header text: decimal digits, no sign, no padding.
inline void appendDecimal(std::string& out, std::uint64_t value) {
  char digits[20];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

}  // namespace http_text
