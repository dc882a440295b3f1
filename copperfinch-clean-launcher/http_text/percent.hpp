#pragma once
// Percent-encoding (RFC 3986, section 2.1) in the forms the launcher meets: URL
// paths, URL-encoded forms, and request targets taken from outside.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace http_text {

// Decodes every "%XX"; nothing when a "%" is not followed by two hexadecimal digits.
std::optional<std::string> percentDecode(std::string_view text);

// The same for a URL-encoded form's name or value, where "+" stands for a space.
std::optional<std::string> formDecode(std::string_view text);

// Encodes a path: letters, digits and "-_.~$&+,/:;=@" stay, every other byte
// becomes "%" and two upper-case hexadecimal digits.
std::string percentEncodePath(std::string_view path);

// One piece of a URL-encoded form (the text between two "&"), decoded as
// formDecode does into `out`, which has room for piece.size() bytes (decoding
// never lengthens): the name is what comes before the first "=", the value the
// rest (empty without "="), one after the other. Nothing when the piece holds a
// ";" or a "%" without two hexadecimal digits.
struct FormPiece {
  std::size_t nameSize;
  std::size_t valueSize;
};
std::optional<FormPiece> formDecodePiece(std::string_view piece, char* out);

// Appends a form's name or value: letters, digits and "-_.~" stay, a space
// becomes "+", every other byte "%XX".
void appendFormEncoded(std::string& out, std::string_view text);

// The same in two steps, for a caller that sizes its output first: the length
// of the encoding, and the encoding written to `out` (returns its end).
std::size_t formEncodedSize(std::string_view text);
char* writeFormEncoded(char* out, std::string_view text);

// Encodes only the bytes that may not stand in a request target as they are
// (controls, space, non-ASCII, and "\"<>\\^`{|}"); "%" and every delimiter stay.
std::string escapeTargetBytes(std::string_view text);

}  // namespace http_text
