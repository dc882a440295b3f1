#pragma once
// Content sniffing for a file whose extension names no media type: the WHATWG
// MIME Sniffing Standard's rules for a resource without a given type, scriptable
// types allowed.
#include <cstddef>
#include <string_view>

namespace http_text {

// Sniffing looks at no more than this many bytes from the start.
inline constexpr std::size_t kSniffLength = 512;

// The media type for data beginning with these bytes; only the first
// kSniffLength count. Always gives a type, "application/octet-stream" at worst.
std::string_view sniffContentType(std::string_view firstBytes);

}  // namespace http_text
